%% Helpers shared by the simulator's tests.
-module(quorz_sim_test_util).

-export([pair/0, run_sim/3, capture/1]).

%% A connected pair of loopback TCP sockets {Server, Client}, both passive
%% and in raw mode, owned by the calling process.
pair() ->
    {ok, L} = gen_tcp:listen(0, [binary, {active, false}, {packet, raw}, {ip, {127, 0, 0, 1}}]),
    {ok, Port} = inet:port(L),
    {ok, C} = gen_tcp:connect({127, 0, 0, 1}, Port, [binary, {active, false}, {packet, raw}]),
    {ok, S} = gen_tcp:accept(L, 5000),
    gen_tcp:close(L),
    {S, C}.

%% Starts the simulator on a free port with the given steps and extra
%% configuration, runs Client(Port) and returns the simulator's exit status
%% together with its report lines.
run_sim(Steps, Extra, Client) ->
    capture(fun() ->
                    Cfg = maps:merge(#{port => 0, steps => quorz_sim_scenario:expand(Steps),
                                       secret => none, timeout => 2000,
                                       connect_timeout => 3000},
                                     Extra),
                    {ok, Pid, Port} = quorz_sim:start(Cfg),
                    Client(Port),
                    receive
                        {sim_done, Pid, Status} -> Status
                    after 20000 -> timeout
                    end
            end).

%% Runs Fun with its output (and that of every process it starts) captured;
%% returns {Result, Lines}.
capture(Fun) ->
    Old = group_leader(),
    Me = self(),
    Collector = spawn(fun() -> collect(Me, []) end),
    group_leader(Collector, self()),
    try Fun() of
        Result ->
            group_leader(Old, self()),
            Collector ! {done, self()},
            Lines = receive {lines, Collector, L} -> L end,
            {Result, Lines}
    catch
        C:R:S ->
            group_leader(Old, self()),
            erlang:raise(C, R, S)
    end.

%% A minimal I/O server that keeps the text of every put_chars request.
collect(Owner, Acc) ->
    receive
        {io_request, From, Ref, {put_chars, Enc, Chars}} ->
            From ! {io_reply, Ref, ok},
            collect(Owner, [unicode:characters_to_list(Chars, Enc) | Acc]);
        {io_request, From, Ref, {put_chars, Enc, M, F, A}} ->
            From ! {io_reply, Ref, ok},
            collect(Owner, [unicode:characters_to_list(apply(M, F, A), Enc) | Acc]);
        {io_request, From, Ref, _} ->
            From ! {io_reply, Ref, {error, enotsup}},
            collect(Owner, Acc);
        {done, Owner} ->
            Text = lists:flatten(lists:reverse(Acc)),
            Owner ! {lines, self(), string:split(Text, "\n", all)},
            discard()
    end.

%% Late output of processes that outlive the capture is dropped.
discard() ->
    receive
        {io_request, From, Ref, _} ->
            From ! {io_reply, Ref, ok},
            discard()
    end.
