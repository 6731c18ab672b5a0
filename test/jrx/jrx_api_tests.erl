%% Table lifecycle, argument checking and the results of every function for
%% tables that do not exist.
-module(jrx_api_tests).

-include_lib("eunit/include/eunit.hrl").

-import(jrx_test_records, [cs/4, doc/2, cs_options/1, fresh_name/1]).

badarg(F) ->
    try F() of
        V -> {returned, V}
    catch
        error:badarg -> badarg
    end.

%% Every function on a name that is not registered.
missing_table_test() ->
    M = fresh_name("missing"),
    Cases = [{fun() -> jrx:insert(M, {a, b}) end, {returned, undefined}},
             {fun() -> jrx:lookup(M, [a]) end, badarg},
             {fun() -> jrx:lookup_element(M, [a], 1) end, badarg},
             {fun() -> jrx:member(M, [a]) end, {returned, undefined}},
             {fun() -> jrx:next(M, [a]) end, badarg},
             {fun() -> jrx:first(M) end, badarg},
             {fun() -> jrx:last(M) end, badarg},
             {fun() -> jrx:delete(M, [a]) end, {returned, undefined}},
             {fun() -> jrx:delete(M) end, badarg},
             {fun() -> jrx:delete_all_objects(M) end, badarg},
             {fun() -> jrx:rename(M, fresh_name("other")) end, badarg},
             {fun() -> jrx:gc(M) end, badarg},
             {fun() -> jrx:tab2list_internal(M) end, {returned, undefined}},
             {fun() -> jrx:tagpath2htagpath(M, [a]) end, badarg},
             {fun() -> jrx:print(M) end, {returned, undefined}},
             {fun() -> jrx:info(M) end, {returned, undefined}},
             {fun() -> jrx:info(M, size) end, {returned, undefined}}],
    [?assertEqual(Want, badarg(F)) || {F, Want} <- Cases].

%% A named table under a non-atom name is found by every function except
%% lookup/2 and tagpath2htagpath/2, which resolve atoms only.
non_atom_name_test() ->
    Name = {tab, erlang:unique_integer()},
    Name = jrx:new_internal(Name, [named_table]),
    true = jrx:insert(Name, {item, k, v}),
    ?assert(jrx:member(Name, k)),
    ?assertEqual(v, jrx:lookup_element(Name, k, 3)),
    ?assertEqual(badarg, badarg(fun() -> jrx:lookup(Name, k) end)),
    ?assertEqual(badarg, badarg(fun() -> jrx:tagpath2htagpath(Name, []) end)),
    ?assert(lists:member(Name, jrx:all())),
    %% The registry follows the name into the table's new environment.
    ok = jrx:gc(Name),
    ?assert(jrx:member(Name, k)),
    true = jrx:delete_all_objects(Name),
    ?assertNot(jrx:member(Name, k)),
    ?assertEqual([Name], [N || N <- jrx:all(), N =:= Name]),
    true = jrx:delete(Name),
    ?assertNot(lists:member(Name, jrx:all())).

new_internal_options_test() ->
    N = fresh_name("opts"),
    %% Accepted options; an improper tail ends the walk.
    N = jrx:new_internal(N, [named_table, set, protected, public, compressed, trim,
                             {keypos, 7}, {read_concurrency, true}, {exspos, 6},
                             {default_cs, {cs}}, {default_exs, {exs}} | tail]),
    ?assertEqual(2, jrx:info(N, keypos)),
    ?assertEqual(6, jrx:info(N, exspos)),
    ?assertEqual(true, jrx:info(N, compressed)),
    ?assertEqual(true, jrx:info(N, read_concurrency)),
    ?assertEqual(protected, proplists:get_value(protection, jrx:info(N))),
    ?assertEqual(self(), proplists:get_value(owner, jrx:info(N))),
    %% Created twice: badarg, the first one stays.
    ?assertEqual(badarg, badarg(fun() -> jrx:new_internal(N, [named_table]) end)),
    ?assert(jrx:info(N, compressed)),
    true = jrx:delete(N),
    Bad = [[bogus], [{exspos, x}], [{keypos, 1.5}], [{default_cs}], [{a, b}], [{a, b, c}], ["x"]],
    [?assertEqual(badarg, badarg(fun() -> jrx:new_internal(fresh_name("b"), O) end)) || O <- Bad],
    %% Trim needs two default records.
    T = jrx:new_internal(x, [trim, {default_cs, {cs, [], a}}]),
    ?assertEqual(false, proplists:get_value(trim, jrx:info(T))),
    ?assertEqual(1, jrx:info(jrx:new_internal(x, []), exspos)).

info_test() ->
    N = fresh_name("info"),
    N = jrx:new_internal(N, [named_table | cs_options([trim])]),
    true = jrx:insert(N, [cs([b, a], {e3, e4}, [], []), doc([a], body), {item, 1, 2}]),
    Info = jrx:info(N),
    ?assertEqual([memory, size, name, compressed, owner, type, keypos, gc_potential, trim,
                  named_table, protection, tree, cs_doc_store, other_store],
                 [K || {K, _} <- Info]),
    ?assertEqual(3, proplists:get_value(size, Info)),
    ?assertEqual(N, proplists:get_value(name, Info)),
    ?assertEqual(set, proplists:get_value(type, Info)),
    ?assertEqual(public, proplists:get_value(protection, Info)),
    Tree = proplists:get_value(tree, Info),
    ?assertEqual([alloc, env, size, nodecount], [K || {K, _} <- Tree]),
    ?assertEqual(2, proplists:get_value(size, Tree)),
    ?assertEqual(3, proplists:get_value(nodecount, Tree)),
    Store = proplists:get_value(cs_doc_store, Info),
    ?assertEqual([alloc, env, size, max_bucket_size, tab_size], [K || {K, _} <- Store]),
    ?assertEqual(3, proplists:get_value(size, Store)),
    ?assertEqual(541, proplists:get_value(tab_size, Store)),
    Other = proplists:get_value(other_store, Info),
    ?assertEqual(1, proplists:get_value(size, Other)),
    %% Memory in words is the byte total divided by the word size.
    ?assertEqual(jrx:info(N, total) div erlang:system_info(wordsize), jrx:info(N, memory)),
    ?assertEqual(proplists:get_value(memory, Info), jrx:info(N, memory)),
    ?assertEqual(1, jrx:info(N, other_size)),
    ?assertEqual(3, jrx:info(N, cs_doc_size)),
    ?assertEqual(3, jrx:info(N, size)),
    ?assertEqual(N, jrx:info(N, name)),
    ?assertEqual(0, jrx:info(N, gc_potential)),
    ?assertEqual(badarg, badarg(fun() -> jrx:info(N, owner) end)),
    [{memory, 0}, {max_bucket_size, B}] = jrx:info(),
    ?assert(is_integer(B) andalso B >= 1),
    true = jrx:delete(N).

lookup_element_and_member_test() ->
    T = jrx_test_records:new_table([trim]),
    R = cs([b, a], {e3, e4}, [f6], []),
    true = jrx:insert(T, [R, {item, k, v1, v2}, doc([c], hello)]),
    ?assertEqual(f6, jrx:lookup_element(T, [b, a], 7)),
    ?assertEqual([b, a], jrx:lookup_element(T, [b, a], 2)),
    ?assertEqual(v2, jrx:lookup_element(T, k, 4)),
    ?assertEqual(hello, jrx:lookup_element(T, {doc, [c]}, 3)),
    [?assertEqual(badarg, badarg(fun() -> jrx:lookup_element(T, K, P) end))
     || {K, P} <- [{[b, a], 0}, {[b, a], -1}, {[b, a], x}, {[b, a], 13}, {k, 5},
                   {[missing], 1}, {missing, 1}, {[b, a], 1 bsl 70}]],
    ?assertEqual([], jrx:lookup(T, [missing])),
    ?assertEqual([], jrx:lookup(T, [a])),
    ?assertEqual([], jrx:lookup(T, {doc, [b, a]})),
    ?assertEqual([], jrx:lookup(T, nokey)),
    ?assert(jrx:member(T, [b, a])),
    ?assertNot(jrx:member(T, [missing])),
    ?assertNot(jrx:member(T, [a])),
    ?assertNot(jrx:member(T, {doc, [b, a]})),
    ?assert(jrx:member(T, {doc, [c]})),
    ?assertNot(jrx:member(T, [c])),
    ?assert(jrx:member(T, k)),
    ?assertNot(jrx:member(T, nokey)).

delete_key_test() ->
    T = jrx_test_records:new_table([]),
    true = jrx:insert(T, [cs([a], {e3, e4}, [], []), {item, k, v}, {item, {k, 2}, v}]),
    ?assert(jrx:delete(T, [a])),
    ?assertMatch([_], jrx:lookup(T, [a])),
    ?assert(jrx:delete(T, k)),
    ?assertEqual([], jrx:lookup(T, k)),
    ?assert(jrx:delete(T, k)),
    ?assert(jrx:delete(T, {doc, [a]})),
    ?assertEqual([{item, {k, 2}, v}], jrx:lookup(T, {k, 2})),
    ?assertEqual(2, jrx:info(T, size)).

insert_errors_test() ->
    T = jrx_test_records:new_table([]),
    [?assertEqual(badarg, badarg(fun() -> jrx:insert(T, X) end))
     || X <- [atom, {one}, {}, [{a, b} | improper], [{a, b}, {single}, {c, d}],
              {a, [x | y]}, {doc, {doc, [x | y]}}, {a, lists:seq(1, 97)}, 42]],
    %% Records before a bad one stay inserted, the ones after it do not.
    ?assertEqual([{a, b}], jrx:lookup(T, b)),
    ?assertEqual([], jrx:lookup(T, d)),
    ?assert(jrx:insert(T, [])),
    %% The longest accepted path.
    Long = lists:seq(1, 96),
    ?assert(jrx:insert(T, {a, Long, x})),
    ?assertEqual([{a, Long, x}], jrx:lookup(T, Long)),
    ?assertEqual(badarg, badarg(fun() -> jrx:lookup(T, lists:seq(1, 97)) end)),
    ?assertEqual(badarg, badarg(fun() -> jrx:lookup(T, [a | b]) end)),
    ?assertEqual(badarg, badarg(fun() -> jrx:member(T, {doc, [a | b]}) end)).

rename_test() ->
    A = fresh_name("ren_a"),
    B = fresh_name("ren_b"),
    C = fresh_name("ren_c"),
    A = jrx:new_internal(A, [named_table]),
    C = jrx:new_internal(C, [named_table]),
    true = jrx:insert(A, {item, k, v}),
    ?assertEqual(badarg, badarg(fun() -> jrx:rename(A, A) end)),
    ?assertEqual(badarg, badarg(fun() -> jrx:rename(A, C) end)),
    ?assertEqual(badarg, badarg(fun() -> jrx:rename(fresh_name("none"), B) end)),
    ?assertEqual(badarg, badarg(fun() -> jrx:rename(jrx:new_internal(x, []), B) end)),
    ?assertEqual(B, jrx:rename(A, B)),
    ?assertEqual([{item, k, v}], jrx:lookup(B, k)),
    ?assertEqual(B, jrx:info(B, name)),
    ?assertEqual(badarg, badarg(fun() -> jrx:lookup(A, k) end)),
    ?assertNot(lists:member(A, jrx:all())),
    %% The table keeps its new name through gc and emptying.
    ok = jrx:gc(B),
    ?assertEqual([{item, k, v}], jrx:lookup(B, k)),
    true = jrx:delete_all_objects(B),
    ?assertEqual(B, jrx:info(B, name)),
    true = jrx:delete(B),
    true = jrx:delete(C).

named_lifecycle_test() ->
    Names = [fresh_name("life") || _ <- lists:seq(1, 600)],
    [N = jrx:new_internal(N, [named_table]) || N <- Names],
    All = jrx:all(),
    ?assert(lists:all(fun(N) -> lists:member(N, All) end, Names)),
    %% The registry grew past its first size and still finds every table.
    [?assert(jrx:insert(N, {item, N, x})) || N <- Names],
    [?assertEqual([{item, N, x}], jrx:lookup(N, N)) || N <- Names],
    [First | Rest] = Names,
    true = jrx:delete(First),
    ?assertEqual(badarg, badarg(fun() -> jrx:delete(First) end)),
    ok = jrx:delete(),
    ?assertEqual([], jrx:all()),
    [?assertEqual(undefined, jrx:info(N)) || N <- Rest].

anonymous_table_test() ->
    T = jrx:new_internal(anything, []),
    ?assert(is_reference(T)),
    ?assertNot(lists:member(anything, jrx:all())),
    true = jrx:insert(T, {item, k, v}),
    ?assert(jrx:delete(T)),
    ?assertEqual([{item, k, v}], jrx:lookup(T, k)),
    ?assertEqual(anything, jrx:info(T, name)),
    ?assertEqual(false, proplists:get_value(named_table, jrx:info(T))).

%% An anonymous table holding large binaries frees them once the only
%% process referring to it has gone.
anonymous_table_freed_test() ->
    Before = erlang:memory(binary),
    Parent = self(),
    Bin = fun(I) -> <<I:32, 0:(8 * 4096)>> end,
    {Pid, Ref} = spawn_monitor(
                   fun() ->
                           T = jrx:new_internal(big, []),
                           [true = jrx:insert(T, {item, I, Bin(I)}) || I <- lists:seq(1, 2000)],
                           erlang:garbage_collect(),
                           Parent ! {filled, erlang:memory(binary)},
                           receive stop -> ok end,
                           %% Keep the table alive until told to stop.
                           jrx:info(T, size)
                   end),
    Filled = receive {filled, M} -> M end,
    ?assert(Filled - Before > 2000 * 4096),
    Pid ! stop,
    receive {'DOWN', Ref, process, Pid, _} -> ok end,
    erlang:garbage_collect(),
    After = wait_memory_below(Before + 1000 * 4096, 50),
    ?assert(After < Before + 1000 * 4096).

wait_memory_below(Limit, 0) -> _ = Limit, erlang:memory(binary);
wait_memory_below(Limit, N) ->
    case erlang:memory(binary) of
        M when M < Limit -> M;
        _ -> timer:sleep(20), wait_memory_below(Limit, N - 1)
    end.

%% Junk arguments give badarg or a plain result, never a crash.
junk_arguments_test() ->
    T = jrx_test_records:new_table([trim, compressed]),
    true = jrx:insert(T, [cs([b, a], {1, 2}, [], []), doc([a], x), {i, k, v}]),
    Junk = [T, make_ref(), self(), 1.5, <<"bin">>, [a | b], {doc}, {doc, x}, {doc, [a | b]},
            lists:seq(1, 200), #{a => 1}, fun() -> ok end, [], {}, -1, 1 bsl 80],
    Calls = [fun(X) -> jrx:lookup(T, X) end, fun(X) -> jrx:member(T, X) end,
             fun(X) -> jrx:next(T, X) end, fun(X) -> jrx:tagpath2htagpath(T, X) end,
             fun(X) -> jrx:lookup_element(T, [b, a], X) end, fun(X) -> jrx:info(T, X) end,
             fun(X) -> jrx:lookup(X, k) end, fun(X) -> jrx:first(X) end,
             fun(X) -> jrx:info(X) end, fun(X) -> jrx:new_internal(X, X) end,
             fun(X) -> jrx:delete(T, X) end],
    [begin
         R = badarg(fun() -> C(X) end),
         ?assert(R =:= badarg orelse element(1, R) =:= returned)
     end || C <- Calls, X <- Junk],
    ?assertMatch([_], jrx:lookup(T, [b, a])),
    %% Deeply nested terms as path tags, keys and fields.
    Deep = lists:foldl(fun(_, A) -> [A] end, [], lists:seq(1, 100000)),
    DeepTuple = lists:foldl(fun(_, A) -> {A} end, x, lists:seq(1, 100000)),
    Recs = [{i, Deep, DeepTuple}, {i, [Deep, a], v}, {i, {DeepTuple}, Deep},
            {doc, {doc, [DeepTuple]}, Deep}],
    true = jrx:insert(T, Recs),
    [?assertEqual([R], jrx:lookup(T, element(2, R))) || R <- Recs],
    ok = jrx:gc(T),
    [?assertEqual([R], jrx:lookup(T, element(2, R))) || R <- Recs].
