%% Reloading the module, long inserts that yield, and the diagnostics the
%% library writes on stderr.
-module(jrx_lifecycle_tests).

-include_lib("eunit/include/eunit.hrl").

%% Loading the module again keeps the tables; purging the old code leaves
%% the new instance working.
reload_test() ->
    N = jrx_test_records:fresh_name("reload"),
    N = jrx:new_internal(N, [named_table]),
    Anon = jrx:new_internal(anon, []),
    true = jrx:insert(N, {item, k, v}),
    true = jrx:insert(Anon, {item, k, anon}),
    {module, jrx} = code:load_file(jrx),
    ?assertEqual([{item, k, v}], jrx:lookup(N, k)),
    ?assertEqual([{item, k, anon}], jrx:lookup(Anon, k)),
    true = code:soft_purge(jrx),
    ok = jrx:gc(N),
    true = jrx:insert(N, {item, k2, v2}),
    ?assertEqual([{item, k2, v2}], jrx:lookup(N, k2)),
    ?assertEqual([{item, k, anon}], jrx:lookup(Anon, k)),
    ?assert(lists:member(N, jrx:all())),
    true = jrx:delete(N).

%% A long list is inserted in slices, releasing the table lock in between
%% so that a reader completes lookups all through the insert, and every
%% record ends up in the table.
long_insert_test_() ->
    {timeout, 120,
     fun() ->
             T = jrx:new_internal(long, []),
             Count = 100000,
             Records = [{item, I, I * 2} || I <- lists:seq(1, Count)],
             Self = self(),
             Reader = spawn_link(fun() -> Self ! {reads, read_times(T, [])} end),
             timer:sleep(10),
             Start = erlang:monotonic_time(),
             true = jrx:insert(T, Records),
             End = erlang:monotonic_time(),
             Reader ! stop,
             Times = receive {reads, R} -> R end,
             %% Without slices the reader would wait for the whole insert.
             Marks = [Start] ++ lists:sort([X || X <- Times, X > Start, X < End]) ++ [End],
             MaxGap = lists:max([B - A || {A, B} <- lists:zip(lists:droplast(Marks), tl(Marks))]),
             ?assert(MaxGap * 2 < End - Start),
             ?assertEqual(Count, jrx:info(T, size)),
             ?assertEqual([{item, Count, Count * 2}], jrx:lookup(T, Count))
     end}.

%% Completion times of lookups until told to stop.
read_times(T, Acc) ->
    receive stop -> Acc
    after 0 -> _ = jrx:lookup(T, 1), read_times(T, [erlang:monotonic_time() | Acc])
    end.

%% next/2 reports a path it cannot follow, and print/1 dumps the tree and
%% the keyed records (run in a VM of its own to read its output).
diagnostics_test_() ->
    {timeout, 120,
     fun() ->
             Dirs = [filename:dirname(code:which(M)) || M <- [jrx, ?MODULE]],
             Script = "T = jrx:new_internal(t, []),"
                 " true = jrx:insert(T, [{r, [a], 1}, {r, [c, a], 2}, {doc, {doc, [a]}, x}, {i, k, v}]),"
                 " io:format(\"next=~p~n\", [jrx:next(T, [b, a])]),"
                 " ok = jrx:print(T), halt().",
             Cmd = lists:flatten([os:find_executable("erl"), " -noshell",
                                  [[" -pa ", D] || D <- Dirs],
                                  " -eval '", Script, "' 2>&1"]),
             Out = os:cmd(Cmd),
             Expect = ["Failed to follow path to end! i=2 plen=3\n",
                       "b is missing\n",
                       "next=[c,a]\n",
                       "{cs,/[]([])/a([])}={r,[],1}\n",
                       "{doc,/[]([])/a([])}={doc,[],x}\n",
                       "{cs,/[]([])/a([])/c([])}={r,[],2}\n",
                       "k -> {i,[],v}\n"],
             [?assertNotEqual({Line, nomatch}, {Line, string:find(Out, Line)}) || Line <- Expect]
     end}.
