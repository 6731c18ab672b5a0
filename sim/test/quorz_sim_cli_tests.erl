%% The run script as a later end-to-end test uses it: a free port announced
%% on the first line, the scenario chosen on the command line, the result in
%% the exit status. The script is named by QUORZ_SIM_SCRIPT.
-module(quorz_sim_cli_tests).

-include_lib("eunit/include/eunit.hrl").

script() ->
    case os:getenv("QUORZ_SIM_SCRIPT") of
        false -> erlang:error("QUORZ_SIM_SCRIPT is not set");
        S -> S
    end.

%% Starts the script; returns the port.
open(Args) ->
    open_port({spawn_executable, script()},
              [{args, Args}, exit_status, {line, 4096}, stderr_to_stdout, binary]).

%% Collects output lines until the script exits: {Status, Lines}.
finish(P, Acc) ->
    receive
        {P, {data, {eol, L}}} -> finish(P, [binary_to_list(L) | Acc]);
        {P, {data, {noeol, L}}} -> finish(P, [binary_to_list(L) | Acc]);
        {P, {exit_status, S}} -> {S, lists:reverse(Acc)}
    after 30000 -> erlang:error(timeout)
    end.

first_line(P) ->
    receive
        {P, {data, {eol, L}}} -> binary_to_list(L)
    after 15000 -> erlang:error(no_first_line)
    end.

%% Runs the script on a free port against the fake provider.
run_with_provider(Args, ProviderOpts) ->
    P = open(["--port", "0", "--timeout", "3000", "--connect-timeout", "5000" | Args]),
    "listening on " ++ PortText = first_line(P),
    Port = list_to_integer(PortText),
    quorz_sim_fake_provider:start(Port, ProviderOpts),
    finish(P, []).

passing_run_test() ->
    {Status, Lines} = run_with_provider(["--steps", "read,write", "--startup-copy"], #{}),
    ?assertEqual(0, Status),
    ?assert(lists:member("GOT get_elem /aaa/user{alice}/uid -> 1001", Lines)),
    ?assert(lists:member("GOT db copy_running_to_startup -> ok", Lines)),
    ?assertEqual("SCENARIO PASSED", lists:last(Lines)).

failing_run_test() ->
    {Status, Lines} = run_with_provider(["--steps", "read"], #{fault => uid_as_binary}),
    ?assertEqual(1, Status),
    ?assertEqual("SCENARIO FAILED", lists:last(Lines)).

missing_provider_program_test() ->
    {Status, Lines} = finish(open(["--port", "0", "--", "/nonexistent/provider"]), []),
    ?assertEqual(1, Status),
    ?assert(lists:any(fun(L) -> lists:prefix("FAIL cannot start /nonexistent/provider", L) end,
                      Lines)).

bad_command_line_test() ->
    {Status, Lines} = finish(open(["--steps", "nonsense"]), []),
    ?assertEqual(2, Status),
    ?assert(lists:any(fun(L) -> string:find(L, "unknown step group nonsense") =/= nomatch end,
                      Lines)).

%% The provider started by the simulator itself (after --), as the
%% end-to-end test of a real provider program will run it.
exec(Mode, Extra) ->
    Erl = case os:getenv("ERL") of false -> "erl"; E -> E end,
    Paths = lists:append([["-pa", D] || D <- code:get_path(), is_sim_dir(D)]),
    P = open(["--port", "0", "--timeout", "3000", "--connect-timeout", "10000",
              "--steps", "read" | Extra]
             ++ ["--", Erl, "-noshell", "-noinput" | Paths]
             ++ ["-run", "quorz_sim_fake_provider", "main", Mode]),
    finish(P, []).

is_sim_dir(D) ->
    filelib:is_regular(filename:join(D, "quorz_sim_fake_provider.beam"))
        orelse filelib:is_regular(filename:join(D, "quorz_sim.beam")).

exec_test_() ->
    {timeout, 60,
     [?_test(begin
                 {Status, Lines} = exec("none", []),
                 ?assertEqual(0, Status),
                 ?assert(lists:member("PROVIDER fake provider saw end of stream", Lines)),
                 ?assert(lists:member("PROVIDER exited with status 0", Lines)),
                 ?assertEqual("SCENARIO PASSED", lists:last(Lines))
             end),
      ?_test(begin
                 {Status, Lines} = exec("exit7", []),
                 ?assertEqual(1, Status),
                 ?assert(lists:member("FAIL the provider program exited with status 7, "
                                      "expected 0", Lines))
             end),
      ?_assertMatch({0, _}, exec("exit7", ["--expect-exit", "7"])),
      ?_test(begin
                 {Status, Lines} = exec("hang", ["--exit-timeout", "1000"]),
                 ?assertEqual(1, Status),
                 ?assert(lists:any(fun(L) -> lists:prefix("FAIL the provider program did not exit",
                                                          L) end, Lines))
             end),
      ?_test(begin
                 {Status, Lines} = exec("uid_as_binary", []),
                 ?assertEqual(1, Status),
                 ?assertEqual("SCENARIO FAILED", lists:last(Lines))
             end)]}.
