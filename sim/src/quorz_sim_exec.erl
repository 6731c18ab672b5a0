%% Runs the data provider under test as a child program once the simulator
%% listens, so that one command runs a whole end-to-end check. The child gets
%% the port in the environment variable QUORZ_SIM_PORT, and every argument
%% "@PORT@" is replaced by it. Its output lines are copied to standard output
%% with the prefix "PROVIDER "; its exit is reported to the daemon process as
%% {provider_exit, Status}.
-module(quorz_sim_exec).

-export([start/3, wait_exit/2, stop/1]).

%% Starts Argv (program and arguments) with the port; returns {ok, Handle} or
%% {error, Text} when the program cannot be started.
start([Prog | Args], Port, Daemon) ->
    PortText = integer_to_list(Port),
    Exe = case lists:member($/, Prog) of
              true -> Prog;
              false ->
                  case os:find_executable(Prog) of
                      false -> Prog;
                      Found -> Found
                  end
          end,
    Self = self(),
    Pid = spawn(fun() ->
                        try open_port({spawn_executable, Exe},
                                      [{args, [subst(A, PortText) || A <- Args]},
                                       {env, [{"QUORZ_SIM_PORT", PortText}]},
                                       exit_status, stderr_to_stdout, {line, 8192}, binary]) of
                            P ->
                                Self ! {provider_started, self(), erlang:port_info(P, os_pid)},
                                relay(P, Daemon, <<>>)
                        catch
                            error:Reason -> Self ! {provider_failed, self(), Reason}
                        end
                end),
    receive
        {provider_started, Pid, {os_pid, OsPid}} ->
            quorz_sim_log:line("PROVIDER started: ~s (pid ~b)", [Exe, OsPid]),
            {ok, {Pid, OsPid}};
        {provider_failed, Pid, Reason} ->
            {error, lists:flatten(io_lib:format("cannot start ~s: ~p", [Exe, Reason]))}
    end.

subst("@PORT@", PortText) -> PortText;
subst(Arg, _) -> Arg.

relay(P, Daemon, Partial) ->
    receive
        {P, {data, {noeol, Bytes}}} ->
            relay(P, Daemon, <<Partial/binary, Bytes/binary>>);
        {P, {data, {eol, Bytes}}} ->
            quorz_sim_log:line("PROVIDER ~ts", [<<Partial/binary, Bytes/binary>>]),
            relay(P, Daemon, <<>>);
        {P, {exit_status, Status}} ->
            Daemon ! {provider_exit, Status}
    end.

%% Waits up to Timeout ms for the child to exit; returns {ok, Status} or
%% timeout.
wait_exit(_Handle, Timeout) ->
    receive
        {provider_exit, Status} -> {ok, Status}
    after Timeout -> timeout
    end.

%% Kills a child that did not stop by itself.
stop({_Pid, OsPid}) ->
    os:cmd("kill -9 " ++ integer_to_list(OsPid)),
    ok.
