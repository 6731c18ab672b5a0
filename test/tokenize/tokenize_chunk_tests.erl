%% Chunking: init, next and done over any split of an input give exactly the
%% lines of binary/2 over the whole input, also when a call is long enough to
%% be rescheduled in the middle of a line or a token.
-module(tokenize_chunk_tests).

-include_lib("eunit/include/eunit.hrl").

-define(OPTIONS, [tovak, juniper, allow_paren_quotes, lax, embedded_comments,
                  escape_backslash, no_bquote, token_recs, list]).

-define(FRAGMENTS,
        [<<"a">>, <<"bc">>, <<"sh">>, <<" ">>, <<"  ">>, <<"\t">>, <<"\r">>, <<"\n">>,
         <<"\n">>, <<"\"">>, <<"\\">>, <<"\\1">>, <<"\\12">>, <<"\\t">>, <<"\\\\">>, <<"(">>,
         <<")">>, <<"/">>, <<"*">>, <<"/*">>, <<"*/">>, <<"!">>, <<"#">>, <<";">>, <<"|">>,
         <<"8">>, <<"9">>, <<"7">>, <<233>>, <<0>>]).

seed() -> rand:seed(exsss, {17, 4, 2026}).

%% A random input built from fragments that reach every rule.
gen_input() ->
    Fs = ?FRAGMENTS,
    N = rand:uniform(40) - 1,
    iolist_to_binary([lists:nth(rand:uniform(length(Fs)), Fs) || _ <- lists:seq(1, N)]).

gen_options() -> [O || O <- ?OPTIONS, rand:uniform(2) =:= 1].

%% Tokenizes the chunks with init (first chunk), next/2, next/3 and done.
chunked([First | Rest], Opts) ->
    {more, S1, L1} = tokenize:next(tokenize:init(First, Opts), []),
    {S, L} = lists:foldl(fun(Chunk, {St, Ls}) ->
                                 {more, St2, Ls2} = tokenize:next(Chunk, St, Ls),
                                 ?assertEqual(byte_size(Chunk), element(2, St2)),
                                 {St2, Ls2}
                         end, {S1, L1}, Rest),
    {done, Final} = tokenize:done(S, L),
    Final.

%% Splits Bin at the sorted offsets.
split_at(Bin, Offsets) ->
    {Parts, Last, _} =
        lists:foldl(fun(Off, {Acc, B, Base}) ->
                            {H, T} = split_binary(B, Off - Base),
                            {[H | Acc], T, Off}
                    end, {[], Bin, 0}, Offsets),
    lists:reverse([Last | Parts]).

every_split_point_test() ->
    seed(),
    lists:foreach(
      fun(_) ->
              In = gen_input(),
              Opts = gen_options(),
              Whole = tokenize:binary(In, Opts),
              [?assertEqual({In, Opts, K, Whole}, {In, Opts, K, chunked(split_at(In, [K]), Opts)})
               || K <- lists:seq(0, byte_size(In))]
      end, lists:seq(1, 400)).

multi_way_split_test() ->
    seed(),
    lists:foreach(
      fun(_) ->
              In = gen_input(),
              Opts = gen_options(),
              Cuts = lists:sort([rand:uniform(byte_size(In) + 1) - 1
                                 || _ <- lists:seq(1, rand:uniform(8))]),
              ?assertEqual({In, Opts, Cuts, tokenize:binary(In, Opts)},
                           {In, Opts, Cuts, chunked(split_at(In, Cuts), Opts)})
      end, lists:seq(1, 3000)).

%% next/2 continues at Pos: the same as tokenizing the rest on its own.
next2_from_pos_test() ->
    seed(),
    lists:foreach(
      fun(_) ->
              In = gen_input(),
              Opts = gen_options(),
              K = rand:uniform(byte_size(In) + 1) - 1,
              {_, Rest} = split_binary(In, K),
              S0 = setelement(2, tokenize:init(In, Opts), K),
              {more, S1, L1} = tokenize:next(S0, []),
              ?assertEqual(tokenize:binary(Rest, Opts), element(2, tokenize:done(S1, L1)))
      end, lists:seq(1, 1000)).

%% Arbitrary bytes tokenize, in one piece and in pieces.
random_bytes_test() ->
    seed(),
    lists:foreach(
      fun(_) ->
              In = rand:bytes(rand:uniform(200)),
              Opts = gen_options(),
              Whole = tokenize:binary(In, Opts),
              ?assert(is_list(Whole)),
              K = rand:uniform(byte_size(In) + 1) - 1,
              ?assertEqual(Whole, chunked(split_at(In, [K]), Opts))
      end, lists:seq(1, 2000)).

%% A CLI configuration of about Size bytes.
config(Size) -> config(Size, 0, []).
config(Size, _N, Acc) when Size =< 0 -> iolist_to_binary(lists:reverse(Acc));
config(Size, N, Acc) ->
    Block = io_lib:format(
              "interface GigabitEthernet0/~b\n description \"uplink ~b to core\"\n"
              " ip address 10.~b.~b.1 255.255.255.0 ; shutdown | count\n"
              " ! comment ~b\n /* block\n comment */ mtu (9000 (jumbo))\n"
              " alias \\101\\tx\\\\y\n!\n", [N, N, N rem 256, N div 256 rem 256, N]),
    B = iolist_to_binary(Block),
    config(Size - byte_size(B), N + 1, [B | Acc]).

%% Chunks small enough that no call is rescheduled.
small_chunks(Bin) when byte_size(Bin) =< 4000 -> [Bin];
small_chunks(Bin) ->
    {H, T} = split_binary(Bin, 4000),
    [H | small_chunks(T)].

%% Times the process running F was scheduled out while F ran.
times_scheduled_out(F) ->
    Self = self(),
    Pid = spawn(fun() -> receive go -> ok end, Self ! {result, F()} end),
    erlang:trace(Pid, true, [running]),
    Pid ! go,
    Result = receive {result, R} -> R end,
    {Result, count_outs(Pid, 0)}.

count_outs(Pid, N) ->
    receive
        {trace, Pid, out, {tokenize, _, _}} -> count_outs(Pid, N + 1);
        {trace, Pid, _, _} -> count_outs(Pid, N)
    after 100 -> N
    end.

%% Large inputs make binary/2 and next reschedule themselves; the result is
%% the same as over small chunks.
long_calls_reschedule_test_() ->
    {timeout, 240,
     fun() ->
             Config = config(2000000),
             OneLine = binary:copy(<<"ab \"c d\" (e f) ">>, 20000),
             OneToken = binary:copy(<<"x\\101">>, 200000),
             lists:foreach(
               fun({In, Opts}) ->
                       {Whole, Outs} = times_scheduled_out(fun() -> tokenize:binary(In, Opts) end),
                       ?assert(Outs >= 1),
                       ?assertEqual(Whole, chunked(small_chunks(In), Opts)),
                       {{more, S, L}, _} =
                           times_scheduled_out(
                             fun() -> tokenize:next(tokenize:init(In, Opts), []) end),
                       ?assertEqual({done, Whole}, tokenize:done(S, L))
               end,
               [{Config, [tovak, allow_paren_quotes, token_recs]}, {Config, [juniper, list]},
                {OneLine, [allow_paren_quotes, token_recs]}, {OneToken, []}])
     end}.

%% Calls that each end within a slice still count their time: fed one after
%% another in one process, they use up its time slice and it is scheduled
%% out between them, many times over 2 MB of chunks of 4000 bytes (each call
%% takes a fair part of a slice).
small_calls_use_up_the_slice_test_() ->
    {timeout, 120,
     fun() ->
             Chunks = small_chunks(config(2000000)),
             Self = self(),
             Pid = spawn(fun() -> receive go -> ok end,
                                  Self ! {result, chunked(Chunks, [tovak, token_recs])}
                         end),
             erlang:trace(Pid, true, [running]),
             Pid ! go,
             receive {result, _} -> ok end,
             Outs = count_all_outs(Pid, 0),
             ?assert(Outs >= length(Chunks) div 10)
     end}.

count_all_outs(Pid, N) ->
    receive
        {trace, Pid, out, _} -> count_all_outs(Pid, N + 1);
        {trace, Pid, _, _} -> count_all_outs(Pid, N)
    after 100 -> N
    end.

%% Chunks of 5 to 8 KB are tokenized on the normal scheduler in slices; a
%% call that uses up the process's time slice after its first slice hands the
%% rest, in the middle of a line, to a dirty scheduler. Over 2 MB of such
%% chunks fed one by one that happens, and the lines are those of the whole.
mid_call_hand_off_test_() ->
    {timeout, 120,
     fun() ->
             seed(),
             Config = config(2000000),
             Opts = [tovak, allow_paren_quotes, token_recs],
             Chunks = chunks_between(Config, 5000, 8192),
             Self = self(),
             Pid = spawn(fun() -> receive go -> ok end,
                                  Self ! {result, chunked(Chunks, Opts)}
                         end),
             erlang:trace(Pid, true, [running, scheduler_id]),
             Pid ! go,
             Result = receive {result, R} -> R end,
             ?assertEqual(tokenize:binary(Config, Opts), Result),
             ?assert(dirty_runs(Pid, 0) >= 1)
     end}.

%% Bin in chunks of Min to Max bytes (the last one may be shorter).
chunks_between(Bin, _, Max) when byte_size(Bin) =< Max -> [Bin];
chunks_between(Bin, Min, Max) ->
    {H, T} = split_binary(Bin, Min + rand:uniform(Max - Min + 1) - 1),
    [H | chunks_between(T, Min, Max)].

%% Times the traced process was scheduled in on a dirty scheduler (number 0).
dirty_runs(Pid, N) ->
    receive
        {trace, Pid, in, _, 0} -> dirty_runs(Pid, N + 1);
        {trace, Pid, _, _, _} -> dirty_runs(Pid, N)
    after 100 -> N
    end.

%% Calls running at once in several schedulers, rescheduled in the middle,
%% give the results they give alone.
parallel_calls_test_() ->
    {timeout, 120,
     fun() ->
             Config = config(500000),
             Jobs = [{Config, Opts} || Opts <- [[], [tovak], [juniper, list], [tovak, lax],
                                                [allow_paren_quotes, token_recs],
                                                [embedded_comments, juniper], [no_bquote],
                                                [escape_backslash, token_recs]]],
             Alone = [tokenize:binary(In, Opts) || {In, Opts} <- Jobs],
             Self = self(),
             Pids = [spawn_link(fun() -> Self ! {self(), tokenize:binary(In, Opts)} end)
                     || {In, Opts} <- Jobs],
             Together = [receive {Pid, R} -> R end || Pid <- Pids],
             ?assert(Alone =:= Together)
     end}.
