%% Tokenizing a generated 10 MB CLI configuration in the VM, against
%% binary:split/3 splitting the same input on blanks and newlines (a floor
%% that does less work).
%%
%% Times are medians of rounds that alternate between the cases. The longest
%% scheduler hold is measured separately, in a VM with one normal scheduler
%% (+S 1): a second process on that scheduler yields in a loop and records
%% the longest gap between two of its turns, which is the longest time the
%% measured call (with the garbage collections it causes) kept the scheduler.
%% The VM's long_schedule monitor (1 ms resolution) cross-checks it.
%%
%% Where the output term itself is the cost (token records, byte lists), a
%% second floor builds the same lines in the VM from pieces split beforehand.
-module(tokenize_bench).

-export([main/0]).

-define(SIZE, 10 * 1024 * 1024).
-define(ROUNDS, 7).

main() ->
    Config = config(?SIZE),
    io:format("input: ~b bytes, ~b lines, ~b normal scheduler(s)~n",
              [byte_size(Config), length(binary:matches(Config, <<"\n">>)),
               erlang:system_info(schedulers_online)]),
    Cases = [{"binary:split/3 floor",
              fun() -> binary:split(Config, [<<" ">>, <<"\n">>], [global]) end},
             {"tokenize [tovak]", fun() -> tokenize:binary(Config, [tovak]) end},
             {"tokenize [tovak, token_recs]",
              fun() -> tokenize:binary(Config, [tovak, token_recs]) end},
             {"tokenize [juniper, list]", fun() -> tokenize:binary(Config, [juniper, list]) end},
             {"tokenize init/next/done 64 KB chunks",
              fun() -> chunked(Config, [tovak], 65536) end}],
    %% Where the output term is the cost: the same lines built in the VM
    %% from pieces split beforehand (token texts with their blanks and kinds,
    %% lines in input order), with no tokenizing at all.
    RecPieces = pieces(tokenize:binary(Config, [tovak, token_recs])),
    ListPieces = pieces(tokenize:binary(Config, [juniper])),
    TermFloors = [{"records built from pieces", "tokenize [tovak, token_recs]",
                   fun() -> build_records(RecPieces) end},
                  {"byte lists built from pieces", "tokenize [juniper, list]",
                   fun() -> build_lists(ListPieces) end}],
    Timed = Cases ++ [{Name, F} || {Name, _, F} <- TermFloors],
    Rounds = [[{Name, time_run(F)} || {Name, F} <- Timed] || _ <- lists:seq(1, ?ROUNDS)],
    AllMedians = [{Name, median([T || R <- Rounds, {N, T} <- R, N =:= Name])}
                  || {Name, _} <- Timed],
    Medians = lists:sublist(AllMedians, length(Cases)),
    {_, Floor} = hd(Medians),
    erlang:system_monitor(self(), [{long_schedule, 1}]),
    Holds = [{Name, hold_runs(F), flush_monitor()} || {Name, F} <- Cases],
    Native = [{Name, case Name of
                         "binary:split" ++ _ -> {"-", "-"};
                         _ ->
                             {Normal, Dirty} = native_run(F),
                             {io_lib:format("~.2f", [Normal / 1000]),
                              io_lib:format("~.2f", [Dirty / 1000])}
                     end} || {Name, F} <- Cases],
    io:format("~-38s ~10s ~6s ~17s ~9s ~10s ~10s~n",
              ["case", "median ms", "ratio", "hold ms med/max", "long ms", "run ms", "dirty ms"]),
    [io:format("~-38s ~10.1f ~6.2f ~8.2f/~8.2f ~9b ~10s ~10s~n",
               [Name, Median / 1000, Median / Floor, HoldMed / 1000, HoldMax / 1000, Long, Run,
                Dirty])
     || {{Name, Median}, {Name, {HoldMed, HoldMax}, Long}, {Name, {Run, Dirty}}}
            <- lists:zip3(Medians, Holds, Native)],
    io:format("~n~-38s ~10s ~-30s ~6s~n", ["term floor", "median ms", "against", "ratio"]),
    [begin
         {_, FloorT} = lists:keyfind(Name, 1, AllMedians),
         {_, CaseT} = lists:keyfind(Against, 1, AllMedians),
         io:format("~-38s ~10.1f ~-30s ~6.2f~n", [Name, FloorT / 1000, Against, CaseT / FloorT])
     end || {Name, Against, _} <- TermFloors],
    io:format("hold: longest gap seen by a process sharing the scheduler (median/max of ~b runs)~n"
              "long: longest long_schedule report; run: longest time the calling process~n"
              "ran on a normal scheduler between being scheduled in and out, its garbage~n"
              "collections left out; dirty: the same on a dirty scheduler, where it holds~n"
              "no normal scheduler~n",
              [?ROUNDS]),
    ok.

%% Longest times in microseconds the process running F ran between being
%% scheduled in and out, less the garbage collections inside that time (large
%% ones run on dirty schedulers): {on a normal scheduler, on a dirty one}
%% (scheduler 0). Not used for binary:split/3: tracing the scheduling of a
%% long binary:split/3 call crashes this VM (OTP 25).
native_run(F) ->
    Self = self(),
    Pid = spawn(fun() -> receive go -> ok end, F(), Self ! {ran, self()} end),
    erlang:trace(Pid, true, [running, scheduler_id, garbage_collection, monotonic_timestamp]),
    Pid ! go,
    receive {ran, Pid} -> ok end,
    longest_run(Pid, undefined, 0, 0, {0, 0}).

%% Running events carry the scheduler: {trace_ts, Pid, in, MFA, Scheduler, Ts}.
longest_run(Pid, In, GcStart, GcSum, {Normal, Dirty} = Max) ->
    receive
        {trace_ts, Pid, in, _, Sched, Ts} -> longest_run(Pid, {Ts, Sched}, 0, 0, Max);
        {trace_ts, Pid, Gc, _, Ts} when Gc =:= gc_minor_start; Gc =:= gc_major_start ->
            longest_run(Pid, In, Ts, GcSum, Max);
        {trace_ts, Pid, Gc, _, Ts} when Gc =:= gc_minor_end; Gc =:= gc_major_end ->
            longest_run(Pid, In, 0, GcSum + Ts - GcStart, Max);
        {trace_ts, Pid, Out, _, _, Ts} when Out =:= out; Out =:= out_exited; Out =:= exit ->
            Next = case In of
                       undefined -> Max;
                       {InTs, 0} ->
                           {Normal, max(Dirty, run_us(Ts - InTs - GcSum))};
                       {InTs, _} ->
                           {max(Normal, run_us(Ts - InTs - GcSum)), Dirty}
                   end,
            longest_run(Pid, undefined, 0, 0, Next);
        {trace_ts, Pid, _, _, _, _} -> longest_run(Pid, In, GcStart, GcSum, Max);
        {trace_ts, Pid, _, _, _} -> longest_run(Pid, In, GcStart, GcSum, Max)
    after 500 -> Max
    end.

run_us(Native) -> erlang:convert_time_unit(Native, native, microsecond).

%% Median and maximum over ?ROUNDS runs of the longest hold of one run (the
%% median discounts the host preempting the scheduler thread).
hold_runs(F) ->
    Holds = [hold_run(F) || _ <- lists:seq(1, ?ROUNDS)],
    {median(Holds), lists:max(Holds)}.

median(L) -> lists:nth((length(L) + 1) div 2, lists:sort(L)).

%% Wall time of F in microseconds, in a fresh process.
time_run(F) ->
    Self = self(),
    Pid = spawn(fun() ->
                        {T, _} = timer:tc(F),
                        Self ! {time, self(), T}
                end),
    receive {time, Pid, T} -> T end.

%% Longest gap in microseconds between two turns of a process that yields in
%% a loop while F runs.
hold_run(F) ->
    Self = self(),
    Ticker = spawn(fun() -> tick(erlang:monotonic_time(microsecond), 0) end),
    Pid = spawn(fun() ->
                        F(),
                        Self ! {ran, self()}
                end),
    receive {ran, Pid} -> ok end,
    Ticker ! {stop, Self},
    receive {gap, Gap} -> Gap end.

tick(Last, Max) ->
    erlang:yield(),
    Now = erlang:monotonic_time(microsecond),
    receive
        {stop, From} -> From ! {gap, max(Max, Now - Last)}
    after 0 -> tick(Now, max(Max, Now - Last))
    end.

%% Longest long_schedule report received so far, in ms (0 when none).
flush_monitor() -> flush_monitor(0).
flush_monitor(Max) ->
    receive
        {monitor, _, long_schedule, Info} ->
            flush_monitor(max(Max, proplists:get_value(timeout, Info, 0)))
    after 0 -> Max
    end.

%% The lines of a result in input order, each token as {Text, Blanks, Kind}
%% (records) or its text, separators as they are.
pieces(Lines) ->
    lists:reverse([[case T of
                        {token, Text, 0, Blanks, Kind} -> {Text, Blanks, Kind};
                        _ -> T
                    end || T <- Line] || Line <- Lines]).

%% The token-record result from pieces: records, lines newest first.
build_records(Pieces) ->
    lists:foldl(fun(Line, Acc) -> [record_line(Line) | Acc] end, [], Pieces).

record_line([{Text, Blanks, Kind} | Rest]) -> [{token, Text, 0, Blanks, Kind} | record_line(Rest)];
record_line([Sep | Rest]) -> [Sep | record_line(Rest)];
record_line([]) -> [].

%% The list-output result from pieces: byte lists, lines newest first.
build_lists(Pieces) ->
    lists:foldl(fun(Line, Acc) -> [list_line(Line) | Acc] end, [], Pieces).

list_line([Text | Rest]) when is_binary(Text) -> [binary_to_list(Text) | list_line(Rest)];
list_line([Sep | Rest]) -> [Sep | list_line(Rest)];
list_line([]) -> [].

chunked(Bin, Opts, Size) ->
    {more, S, L} = tokenize:next(tokenize:init(<<>>, Opts), []),
    chunked(Bin, S, L, Size).
chunked(<<>>, S, L, _) -> tokenize:done(S, L);
chunked(Bin, S, L, Size) ->
    {Chunk, Rest} = split_binary(Bin, min(Size, byte_size(Bin))),
    {more, S2, L2} = tokenize:next(Chunk, S, L),
    chunked(Rest, S2, L2, Size).

%% A router-like CLI configuration of about Size bytes.
config(Size) -> config(Size, 0, []).
config(Size, _N, Acc) when Size =< 0 -> iolist_to_binary(lists:reverse(Acc));
config(Size, N, Acc) ->
    B = iolist_to_binary(
          io_lib:format(
            "interface GigabitEthernet0/~b/~b\n"
            " description \"link ~b to core-~b\"\n"
            " ip address 10.~b.~b.1 255.255.255.0\n"
            " mtu 9000 ; no shutdown\n"
            " service-policy input (qos-in ~b) | include rate\n"
            "!\n",
            [N div 48, N rem 48, N, N rem 7, N rem 256, N div 256 rem 256, N rem 16])),
    config(Size - byte_size(B), N + 1, [B | Acc]).
