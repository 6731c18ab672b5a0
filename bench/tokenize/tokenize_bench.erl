%% Tokenizing a generated 10 MB CLI configuration in the VM, against
%% binary:split/3 splitting the same input on blanks and newlines (a floor
%% that does less work).
%%
%% Times are medians of rounds that alternate between the cases. The longest
%% scheduler hold is measured separately, in a VM with one normal scheduler
%% (+S 1): a second process on that scheduler yields in a loop and records
%% the longest gap between two of its turns. That gap holds whatever kept
%% the scheduler from it: the measured call with the garbage collections it
%% causes, but also the host taking the scheduler's thread off its CPU. So
%% beside it stand the longest time one of our native calls ran on the
%% normal scheduler (timed inside the library when the measuring build in
%% the folder "probe" is loaded; "-" with the shipped one), the time the
%% scheduler's thread waited for a CPU during the run (from Linux's
%% schedstat), and the same for controls that run none of our code: the
%% ticking process alone, and binary:split/3 over the same input in the same
%% 64 KB chunks. The VM's long_schedule monitor (1 ms resolution)
%% cross-checks the gap.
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
    %% Holds where none of our code runs: the scheduler left to the ticking
    %% process alone, and a pure-Erlang loop over the same chunks.
    Controls = [{"idle for 0.7 s", fun() -> timer:sleep(700) end},
                {"binary:split/3 in 64 KB chunks",
                 fun() -> split_chunked(Config, 65536, []) end}],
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
    Probe = probe_loaded(),
    SchedTid = scheduler_thread(),
    [Holds, ControlHolds] =
        [[{Name, hold_runs(F, Probe, SchedTid), flush_monitor()} || {Name, F} <- L]
         || L <- [Cases, Controls]],
    Native = [{Name, case Name of
                         "binary:split" ++ _ -> {"-", "-"};
                         _ ->
                             {Normal, Dirty} = native_run(F),
                             {io_lib:format("~.2f", [Normal / 1000]),
                              io_lib:format("~.2f", [Dirty / 1000])}
                     end} || {Name, F} <- Cases],
    io:format("~-41s ~9s ~5s ~15s ~15s ~15s ~15s ~7s ~7s ~8s~n",
              ["case", "median ms", "ratio", "hold ms med/max", "call ms med/max",
               "cpu ms med/max", "wait ms med/max", "long ms", "run ms", "dirty ms"]),
    [io:format("~-41s ~9.1f ~5.2f ~15s ~15s ~15s ~15s ~7b ~7s ~8s~n",
               [Name, Median / 1000, Median / Floor, med_max(Hold), med_max(Call), med_max(Cpu),
                med_max(Wait), Long, Run, Dirty])
     || {{Name, Median}, {Name, {Hold, Call, Cpu, Wait}, Long}, {Name, {Run, Dirty}}}
            <- lists:zip3(Medians, Holds, Native)],
    io:format("~n~-41s ~15s ~15s ~7s~n",
              ["control: none of our code", "hold ms med/max", "wait ms med/max", "long ms"]),
    [io:format("~-41s ~15s ~15s ~7b~n", [Name, med_max(Hold), med_max(Wait), Long])
     || {Name, {Hold, _, _, Wait}, Long} <- ControlHolds],
    io:format("~n~-38s ~10s ~-30s ~6s~n", ["term floor", "median ms", "against", "ratio"]),
    [begin
         {_, FloorT} = lists:keyfind(Name, 1, AllMedians),
         {_, CaseT} = lists:keyfind(Against, 1, AllMedians),
         io:format("~-38s ~10.1f ~-30s ~6.2f~n", [Name, FloorT / 1000, Against, CaseT / FloorT])
     end || {Name, Against, _} <- TermFloors],
    io:format("hold: longest gap seen by a process sharing the scheduler; call: longest time~n"
              "one of our native calls ran on the normal scheduler, timed inside it (~s);~n"
              "cpu: the most CPU time its thread used in one such call (less than call when~n"
              "the host took the CPU away during the call);~n"
              "wait: time the scheduler's thread waited for a CPU during the run (each~n"
              "median/max of ~b runs); long: longest long_schedule report; run: longest time~n"
              "the calling process ran on a normal scheduler between being scheduled in and~n"
              "out, its garbage collections left out; dirty: the same on a dirty scheduler,~n"
              "where it holds no normal scheduler~n",
              [case Probe of
                   true -> "measuring build";
                   false -> "\"-\": shipped build, load the one in \"probe\" for it"
               end, ?ROUNDS]),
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

%% {Hold, Call, Cpu, Wait} over ?ROUNDS runs, each {Median, Max} in
%% microseconds or undefined where it is not measured: the longest gap of a
%% run, the longest of our native calls on the normal scheduler in it, the
%% most CPU time one of them used, and the time the scheduler's thread waited
%% for a CPU during it.
hold_runs(F, Probe, SchedTid) ->
    Runs = [hold_run(F, Probe, SchedTid) || _ <- lists:seq(1, ?ROUNDS)],
    list_to_tuple([med_max_of([element(I, R) || R <- Runs]) || I <- [1, 2, 3, 4]]).

med_max_of(L) ->
    case lists:member(undefined, L) of
        true -> undefined;
        false -> {median(L), lists:max(L)}
    end.

med_max(undefined) -> "-";
med_max({Med, Max}) -> io_lib:format("~.2f/~.2f", [Med / 1000, Max / 1000]).

median(L) -> lists:nth((length(L) + 1) div 2, lists:sort(L)).

%% Wall time of F in microseconds, in a fresh process.
time_run(F) ->
    Self = self(),
    Pid = spawn(fun() ->
                        {T, _} = timer:tc(F),
                        Self ! {time, self(), T}
                end),
    receive {time, Pid, T} -> T end.

%% {Gap, Call, Cpu, Wait} of one run of F in microseconds: the longest gap
%% between two turns of a process that yields in a loop while F runs; the
%% longest of our native calls on the normal scheduler and the most CPU time
%% one of them used (undefined without the measuring build, or when F makes
%% none); the time the scheduler's thread waited for a CPU (undefined where
%% it cannot be read).
hold_run(F, Probe, SchedTid) ->
    Self = self(),
    Calls = case Probe of
                true -> register(tokenize_probe, spawn(fun() -> collect([]) end));
                false -> false
            end,
    Wait0 = run_delay(SchedTid),
    Ticker = spawn(fun() -> tick(erlang:monotonic_time(microsecond), 0) end),
    Pid = spawn(fun() ->
                        F(),
                        Self ! {ran, self()}
                end),
    receive {ran, Pid} -> ok end,
    Ticker ! {stop, Self},
    Gap = receive {gap, G} -> G end,
    Wait = case {Wait0, run_delay(SchedTid)} of
               {undefined, _} -> undefined;
               {_, undefined} -> undefined;
               {W0, W1} -> W1 - W0
           end,
    {Call, Cpu} =
        case Calls of
            true ->
                Collector = whereis(tokenize_probe),
                unregister(tokenize_probe),
                Collector ! {fetch, self()},
                receive
                    {collected, Msgs} ->
                        case [{(End - Start) div 1000, CpuNs div 1000}
                              || {tokenize_probe, normal, Start, End, CpuNs, _, _} <- Msgs] of
                            [] -> {undefined, undefined};
                            Times -> {lists:max([W || {W, _} <- Times]),
                                      lists:max([C || {_, C} <- Times])}
                        end
                end;
            false -> {undefined, undefined}
        end,
    {Gap, Call, Cpu, Wait}.

collect(Acc) ->
    receive
        {fetch, From} -> From ! {collected, Acc};
        Msg -> collect([Msg | Acc])
    end.

%% Whether the loaded library is the measuring build: it reports a call to
%% the process registered as tokenize_probe.
probe_loaded() ->
    register(tokenize_probe, self()),
    tokenize:binary(<<"x\n">>, []),
    unregister(tokenize_probe),
    receive {tokenize_probe, _, _, _, _, _, _} -> true
    after 100 -> false
    end.

%% The OS thread of the normal scheduler (named "1_scheduler"), or undefined.
scheduler_thread() ->
    Dir = "/proc/self/task",
    case file:list_dir(Dir) of
        {ok, Tids} ->
            case [T || T <- Tids,
                       file:read_file(filename:join([Dir, T, "comm"])) =:= {ok, <<"1_scheduler\n">>}] of
                [Tid | _] -> filename:join([Dir, Tid, "schedstat"]);
                [] -> undefined
            end;
        {error, _} -> undefined
    end.

%% Microseconds the thread has waited for a CPU so far: the second field of
%% its schedstat, in nanoseconds.
run_delay(undefined) -> undefined;
run_delay(File) ->
    case file:read_file(File) of
        {ok, Text} ->
            [_, Wait | _] = binary:split(Text, [<<" ">>, <<"\n">>], [global]),
            binary_to_integer(Wait) div 1000;
        {error, _} -> undefined
    end.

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

%% The control: binary:split/3 on blanks and newlines over the same chunks,
%% the pieces of each chunk prepended to the result as tokenize's lines are.
split_chunked(<<>>, _, Acc) -> Acc;
split_chunked(Bin, Size, Acc) ->
    {Chunk, Rest} = split_binary(Bin, min(Size, byte_size(Bin))),
    split_chunked(Rest, Size, [binary:split(Chunk, [<<" ">>, <<"\n">>], [global]) | Acc]).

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
