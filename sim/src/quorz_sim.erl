%% Command line and top level of the simulated daemon: listens on 127.0.0.1,
%% serves schema streams on management sockets, waits for a data provider to
%% connect and register, drives it through a scenario, checks every reply and
%% exits 0 when everything was as expected, 1 otherwise (2 for a bad command
%% line or set-up).
-module(quorz_sim).

-export([main/0, main/1, parse_args/1, load_steps/1, with_initial_sessions/2, start/1, run/2]).

-define(DEFAULT_PORT, 4565).
-define(DEFAULT_STEPS, [read, write, abort, checkpoint]).

%% Entry point of the run script: arguments come after -extra.
main() ->
    main(init:get_plain_arguments()).

%% Runs the simulator with the given command-line arguments and halts the VM
%% with its exit status.
main(Args) ->
    Status =
        case parse_args(Args) of
            {ok, #{serve := true} = Cfg} ->
                run_serve(Cfg);
            {ok, Cfg} ->
                case load_steps(Cfg) of
                    {ok, Steps} -> run_main(with_initial_sessions(Cfg, Steps));
                    {error, Text} -> usage_error(Text)
                end;
            help ->
                io:put_chars(usage()),
                0;
            {error, Text} ->
                usage_error(Text)
        end,
    erlang:halt(Status).

usage_error(Text) ->
    io:format(standard_error, "quorz_sim: ~s~n~s", [Text, usage()]),
    2.

usage() ->
    "usage: quorz_sim --serve [--port N] [--schema FILE]... [--aaa] [--db FILE]\n"
    "                 [--provider-timeout MS] [--quiet]\n"
    "       quorz_sim [--port N] [--schema FILE]... [--scenario FILE] [--steps G1,G2,...]\n"
    "                 [--startup-copy]\n"
    "                 [--workers N] [--timeout MS] [--connect-timeout MS] [--callpoint NAME]\n"
    "                 [--expect-exit N] [--exit-timeout MS] [-- PROGRAM ARG...]\n"
    "  --port 0 picks a free port; the first output line is \"listening on PORT\".\n"
    "  After --, the provider program to start (QUORZ_SIM_PORT and @PORT@ give it the\n"
    "  port); it must exit with the --expect-exit status (default 0) after the end.\n"
    "  step groups: " ++ lists:join(",", [atom_to_list(G) || G <- quorz_sim_scenario:groups()])
    ++ " (default " ++ lists:join(",", [atom_to_list(G) || G <- ?DEFAULT_STEPS]) ++ ")\n".

%% Parses the command line into a configuration map, help, or {error, Text}.
parse_args(Args) ->
    parse_args(Args, #{port => ?DEFAULT_PORT, groups => ?DEFAULT_STEPS, startup_copy => false,
                       workers => 1, timeout => 10000, connect_timeout => 30000,
                       callpoint => aaa, expect_exit => 0, exit_timeout => 10000}).

parse_args([], Cfg) -> {ok, Cfg};
parse_args(["--serve" | Rest], Cfg) -> parse_args(Rest, Cfg#{serve => true});
parse_args(["--aaa" | Rest], Cfg) -> parse_args(Rest, Cfg#{aaa => true});
parse_args(["--quiet" | Rest], Cfg) -> parse_args(Rest, Cfg#{quiet => true});
parse_args(["--schema", File | Rest], Cfg) ->
    parse_args(Rest, Cfg#{schemas => maps:get(schemas, Cfg, []) ++ [File]});
parse_args(["--db", File | Rest], Cfg) -> parse_args(Rest, Cfg#{db => File});
parse_args(["--" | []], _Cfg) -> {error, "no provider program after --"};
parse_args(["--" | Argv], Cfg) -> {ok, Cfg#{exec => Argv}};
parse_args(["--help" | _], _Cfg) -> help;
parse_args(["--startup-copy" | Rest], Cfg) -> parse_args(Rest, Cfg#{startup_copy := true});
parse_args(["--scenario", File | Rest], Cfg) -> parse_args(Rest, Cfg#{scenario => File});
parse_args(["--callpoint", Name | Rest], Cfg) ->
    parse_args(Rest, Cfg#{callpoint := list_to_atom(Name)});
parse_args(["--steps", Groups | Rest], Cfg) ->
    Names = string:lexemes(Groups, ","),
    Known = [atom_to_list(G) || G <- quorz_sim_scenario:groups()],
    case [N || N <- Names, not lists:member(N, Known)] of
        [] -> parse_args(Rest, Cfg#{groups := [list_to_atom(N) || N <- Names]});
        Bad -> {error, "unknown step group " ++ hd(Bad)}
    end;
parse_args([Opt, Value | Rest], Cfg)
  when Opt =:= "--port"; Opt =:= "--workers"; Opt =:= "--timeout";
       Opt =:= "--connect-timeout"; Opt =:= "--expect-exit"; Opt =:= "--exit-timeout";
       Opt =:= "--provider-timeout" ->
    Key = list_to_atom(lists:map(fun($-) -> $_; (C) -> C end, tl(tl(Opt)))),
    case string:to_integer(Value) of
        {N, ""} when N >= 0, N =< 65535 orelse Key =/= port -> parse_args(Rest, Cfg#{Key => N});
        _ -> {error, "bad number for " ++ Opt ++ ": " ++ Value}
    end;
parse_args([Opt | _], _Cfg) ->
    {error, "unknown or incomplete option " ++ Opt}.

%% The steps to run: the scenario file's terms, or the chosen groups, with the
%% startup group appended for --startup-copy.
load_steps(#{scenario := File} = Cfg) ->
    case file:consult(File) of
        {ok, Terms} -> expand(Terms ++ startup(Cfg));
        {error, Reason} ->
            {error, lists:flatten(io_lib:format("cannot read scenario ~s: ~s",
                                                [File, file:format_error(Reason)]))}
    end;
load_steps(#{groups := Groups} = Cfg) ->
    expand([{group, G} || G <- Groups] ++ startup(Cfg)).

expand(Steps) ->
    try
        {ok, quorz_sim_scenario:expand(Steps)}
    catch
        error:{unknown_group, G} ->
            {error, lists:flatten(io_lib:format("unknown step group ~p", [G]))}
    end.

%% {initial_session, Usid, User} steps are not run: the sessions are handed
%% to the provider with the end of its registration.
with_initial_sessions(Cfg, Steps) ->
    {Initial, Rest} = lists:partition(fun(S) -> element(1, S) =:= initial_session end, Steps),
    Cfg#{steps => Rest,
         initial_sessions => [quorz_sim_daemon:session_term(U, User, #{})
                              || {initial_session, U, User} <- Initial]}.

startup(#{startup_copy := true}) -> [{group, startup}];
startup(_) -> [].

%% The daemon mode: serves until the VM is stopped.
run_serve(Cfg) ->
    quorz_sim_log:set_quiet(maps:get(quiet, Cfg, false)),
    case secret(Cfg) of
        {error, Text} -> usage_error(Text);
        {ok, Secret} ->
            case quorz_sim_serve:start(Cfg#{secret => Secret}) of
                {ok, _Pid, _Port} ->
                    receive after infinity -> ok end;
                {error, Text} ->
                    io:format(standard_error, "quorz_sim: ~s~n", [Text]),
                    2
            end
    end.

%% Schema files given to a scenario run replace the AAA model's streams.
use_schemas(#{schemas := Files}) ->
    Loaded = [quorz_sim_schema_file:load(F) || F <- Files],
    case [E || {error, E} <- Loaded] of
        [] -> quorz_sim_schema:set_sources([S || {ok, S} <- Loaded]);
        [E | _] -> {error, E}
    end;
use_schemas(_) ->
    ok.

run_main(Cfg) ->
    case use_schemas(Cfg) of
        ok -> run_main1(Cfg);
        {error, Text} -> io:format(standard_error, "quorz_sim: ~s~n", [Text]), 2
    end.

run_main1(Cfg) ->
    case start(Cfg) of
        {ok, Pid, _Port} ->
            Ref = monitor(process, Pid),
            receive
                {sim_done, Pid, Status} -> Status;
                {'DOWN', Ref, process, Pid, Reason} ->
                    quorz_sim_log:line("FAIL simulator stopped: ~p", [Reason]),
                    quorz_sim_log:line("SCENARIO FAILED"),
                    1
            end;
        {error, Text} ->
            io:format(standard_error, "quorz_sim: ~s~n", [Text]),
            2
    end.

%% Starts a simulator run in a new process. Cfg needs port and steps and may
%% hold workers, timeout, connect_timeout, callpoint, initial_sessions,
%% secret (default: from the environment) and exec (the provider program to
%% start, with expect_exit and exit_timeout). Returns {ok, Pid, Port} once it
%% listens (after writing the line "listening on PORT"); Pid sends
%% {sim_done, Pid, ExitStatus} to the caller at the end.
start(Cfg) ->
    Parent = self(),
    Pid = spawn(fun() -> run(Cfg, Parent) end),
    Ref = monitor(process, Pid),
    receive
        {sim_listening, Pid, Port} ->
            demonitor(Ref, [flush]),
            {ok, Pid, Port};
        {sim_done, Pid, {error, Text}} ->
            demonitor(Ref, [flush]),
            {error, Text};
        {'DOWN', Ref, process, Pid, Reason} ->
            {error, lists:flatten(io_lib:format("simulator stopped: ~p", [Reason]))}
    end.

%% The body of a run: listen, hand connections to the acceptor, set up the
%% provider, run the steps, close everything and report the status.
run(Cfg, Parent) ->
    case secret(Cfg) of
        {error, Text} ->
            Parent ! {sim_done, self(), {error, Text}};
        {ok, Secret} ->
            ListenOpts = [binary, {packet, raw}, {active, false}, {ip, {127, 0, 0, 1}},
                          {reuseaddr, true}, {nodelay, true}, {backlog, 16}],
            case gen_tcp:listen(maps:get(port, Cfg), ListenOpts) of
                {ok, LSock} ->
                    {ok, Port} = inet:port(LSock),
                    %% Always the first line, before any connection is accepted.
                    quorz_sim_log:line("listening on ~b", [Port]),
                    quorz_sim_listener:start(LSock, self(), #{secret => Secret}),
                    Parent ! {sim_listening, self(), Port},
                    {Child, Result} =
                        case maps:find(exec, Cfg) of
                            error ->
                                {none, drive(Cfg)};
                            {ok, Argv} ->
                                case quorz_sim_exec:start(Argv, Port, self()) of
                                    {ok, Handle} ->
                                        {Handle, drive(Cfg)};
                                    {error, Text} ->
                                        quorz_sim_log:line("FAIL ~s", [Text]),
                                        {none, fault}
                                end
                        end,
                    quorz_sim_daemon:close_all(),
                    gen_tcp:close(LSock),
                    Status = verdict(Result, child_status(Child, Cfg)),
                    Parent ! {sim_done, self(), Status};
                {error, Reason} ->
                    Parent ! {sim_done, self(),
                              {error, io_lib:format("cannot listen on port ~p: ~p",
                                                    [maps:get(port, Cfg), Reason])}}
            end
    end.

%% After the sockets were closed the provider program must end by itself
%% with the expected status; one that does not is killed.
child_status(none, _Cfg) ->
    0;
child_status(Child, #{expect_exit := Want, exit_timeout := Timeout}) ->
    case quorz_sim_exec:wait_exit(Child, Timeout) of
        {ok, Want} ->
            quorz_sim_log:line("PROVIDER exited with status ~b", [Want]),
            0;
        {ok, Got} ->
            quorz_sim_log:line("FAIL the provider program exited with status ~b, expected ~b",
                               [Got, Want]),
            1;
        timeout ->
            quorz_sim_exec:stop(Child),
            quorz_sim_log:line("FAIL the provider program did not exit within ~b ms after the "
                               "sockets were closed; killed", [Timeout]),
            1
    end.

secret(#{secret := S}) -> {ok, S};
secret(_) ->
    case quorz_sim_hello:secret_from_env() of
        none -> {ok, none};
        {ok, Bytes} -> {ok, Bytes};
        {error, Text} -> {error, Text}
    end.

%% Sets the provider up and runs the steps: ok, {wrong_replies, N} or fault
%% (the report lines say what went wrong).
drive(Cfg) ->
    try
        St = quorz_sim_daemon:setup(Cfg),
        Final = quorz_sim_scenario:finish(quorz_sim_scenario:run(maps:get(steps, Cfg), St)),
        case maps:get(failures, Final) of
            [] -> ok;
            F -> {wrong_replies, length(F)}
        end
    catch
        throw:{sim_fail, Text} ->
            quorz_sim_log:line("FAIL ~s", [Text]),
            fault;
        error:Reason:Stack ->
            %% A step the runner cannot build a request from (an unknown table
            %% or leaf, a malformed value) ends up here.
            quorz_sim_log:line("FAIL bad scenario step or simulator fault: ~p ~p",
                               [Reason, hd(Stack ++ [none])]),
            fault
    end.

%% The last report line and the exit status.
verdict(ok, 0) ->
    quorz_sim_log:line("SCENARIO PASSED"),
    0;
verdict({wrong_replies, N}, _) ->
    quorz_sim_log:line("SCENARIO FAILED: ~b wrong replies", [N]),
    1;
verdict(_, _) ->
    quorz_sim_log:line("SCENARIO FAILED"),
    1.
