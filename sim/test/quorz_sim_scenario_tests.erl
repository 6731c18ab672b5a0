%% Whole simulator runs against the Erlang fake provider: a well-behaved
%% provider passes every built-in group, and each kind of misbehaviour makes
%% the run fail with a report line naming it.
-module(quorz_sim_scenario_tests).

-include_lib("eunit/include/eunit.hrl").

-define(READ_ALICE, [{session, 1, "admin"},
                     {trans, 1, 1, read},
                     {get_elem, 1, {user, "alice", uid}, 1001},
                     {get_next, 1, user, ["alice", "bob"]},
                     {finish, 1, false}]).

run(Steps, ProviderOpts) ->
    run(Steps, ProviderOpts, #{}).

run(Steps, ProviderOpts, SimCfg) ->
    quorz_sim_test_util:run_sim(Steps, SimCfg,
                                fun(Port) -> quorz_sim_fake_provider:start(Port, ProviderOpts) end).

has_line(Prefix, Lines) ->
    lists:any(fun(L) -> lists:prefix(Prefix, L) end, Lines).

%% Every built-in group passes against a provider that behaves.
all_groups_pass_test() ->
    Groups = [read, write, abort, checkpoint, startup],
    {Status, Lines} = run([{group, G} || G <- Groups], #{}),
    ?assertEqual(0, Status),
    ?assert(has_line("GOT get_elem /aaa/user{alice}/uid -> 1001", Lines)),
    ?assert(has_line("GOT get_next /aaa/cmdrule -> {1} next=1", Lines)),
    ?assert(has_line("GOT set_elem /aaa/user{nosuchuser}/uid 1 -> error application: no such user "
                     "found", Lines)),
    ?assertEqual(2, length([L || L <- Lines, L =:= "GOT aaa_reload on worker socket fd=5"])),
    ?assert(has_line("SCENARIO PASSED", Lines)).

%% Registrations are compared when a scenario asks for it.
registrations_test_() ->
    Good = #{trans => 16#F7, db => 16#1C0, data => [{aaa, 16#3F}]},
    [?_assertMatch({0, _}, run([{check_registrations, Good}], #{})),
     ?_assertMatch({1, _}, run([{check_registrations, Good#{db => 16#83C0}}], #{}))].

%% Registration terms of every kind the provider may send are accepted;
%% malformed ones end the run.
registration_terms_test_() ->
    Good = fun(D) ->
                   [{3, D, {131, vp, 0, 0, 1}}, {3, D, {132, act, 16#5, 0, 1}},
                    {4, D, {130, aaa2, 16#3, 0, 2, 0, [1, 2], [], []}},
                    {4, D, {131, vp2, 0, 0, 2, 0, [1, 2], {{12, 1}}, {{12, 9}}}},
                    {3, D, {137, auth, {3, 0, 1}, 0, 0}}, {3, D, {180, 1, 0, 0, 0}},
                    {3, D, {180, 16, 0, 0, 0}}, {3, D, {181, auth, 0, 0, 0}},
                    {16, D, {140, {nano, <<"type">>, <<"state">>}, 3, 0, 1}}]
           end,
    Bad = [{3, d, {131, vp, 1, 0, 1}},            % validation points have no callback bits
           {3, d, {130, "aaa2", 16#3F, 0, 2}},    % a name must be an atom
           {3, d, {130, aaa2, 16#40000, 0, 2}},   % a data mask bit that does not exist
           {3, d, {130, aaa2, 16#3F, 0, 1}},      % index 1 is taken
           {3, d, {180, 1, 0, 0, 1}},             % error formatting has no table
           {3, d, {199, x, 0, 0, 0}},             % an unknown kind
           {9, d, 16#F6},                         % transaction callbacks without init
           {3, 8, {131, vp, 0, 0, 1}}],           % another daemon id
    Subst = fun(T, D) -> list_to_tuple([case E of d -> D; _ -> E end
                                        || E <- tuple_to_list(T)]) end,
    [?_assertMatch({0, _}, run([], #{extra_regs => Good}))
     | [?_assertMatch({1, _}, run([], #{extra_regs => fun(D) -> [Subst(T, D)] end}))
        || T <- Bad]].

%% Wrong values in well-formed replies are reported and the scenario goes
%% on to its end.
wrong_values_test_() ->
    [?_test(begin
                {Status, Lines} = run(?READ_ALICE, #{fault => wrong_uid}),
                ?assertEqual(1, Status),
                ?assert(has_line("FAIL get_elem /aaa/user{alice}/uid: expected 1001, got 1002",
                                 Lines)),
                ?assert(has_line("GOT finish th=1 -> ok", Lines)),
                ?assert(has_line("SCENARIO FAILED: 1 wrong replies", Lines))
            end),
     ?_assertMatch({1, _}, run(lists:keyreplace(get_next, 1, ?READ_ALICE,
                                                {get_next, 1, user, ["alice"]}),
                               #{})),
     ?_assertMatch({1, _}, run([{group, read}], #{fault => reload_on_read})),
     ?_test(begin
                {Status, Lines} = run([{group, write}], #{fault => early_reload}),
                ?assertEqual(1, Status),
                ?assert(has_line("FAIL finish th=2: 1 aaa_reload sent before the finish request",
                                 Lines))
            end)].

%% Raw requests carry a payload the model cannot build; their replies are
%% checked like those of get_elem.
raw_request_test() ->
    UsersTag = maps:get(list, quorz_sim_model:table(user)),
    {Status, Lines} = run([{session, 1, "admin"},
                           {trans, 1, 1, rw},
                           {raw, 1, 106, [[{<<"alice">>}]], error},
                           {raw, 1, 106, [[{<<"bob">>}, UsersTag]], 0},
                           {raw, 1, 102, [[{<<"bob">>}]], {error, application}},
                           {get_next, 1, user, ["alice"]},
                           {finish, 1, true}], #{}),
    ?assertEqual(0, Status),
    ?assert(has_line("GOT callback op 106 {alice} -> error application: unexpected request",
                     Lines)),
    ?assert(has_line("GOT callback op 106 /user{bob} -> 0", Lines)),
    ?assertMatch({1, _}, run([{session, 1, "admin"}, {trans, 1, 1, read},
                              {raw, 1, 106, [[{<<"bob">>}]], 0}], #{})).

%% Protocol faults end the run at once.
protocol_faults_test_() ->
    Cases = [{uid_as_binary, [{group, read}], "FAIL get_elem /aaa/user{alice}/uid: reply value"},
             {wrong_ref, [{group, read}], "FAIL unexpected message on control socket"},
             {reply_on_control, [{group, write}], "FAIL unexpected message on control socket"},
             {close_early, [{group, read}], "FAIL "},
             {double_reply, [{group, read}], "FAIL unexpected message on worker socket fd=5"},
             {tid_changes, [{group, read}], "FAIL get_next /aaa/user: traversal id"},
             {bad_index, [{group, read}], "FAIL registration of aaa (kind 130) has index 2"}],
    [{atom_to_list(Fault),
      ?_test(begin
                 {Status, Lines} = run(Steps, #{fault => Fault}),
                 ?assertEqual(1, Status),
                 ?assert(has_line(Line, Lines)),
                 ?assert(has_line("SCENARIO FAILED", Lines))
             end)}
     || {Fault, Steps, Line} <- Cases].

%% With a secret configured the provider must answer the challenge.
secret_test_() ->
    Sim = #{secret => <<"s3cret\n">>},
    [?_assertMatch({0, _}, run(?READ_ALICE, #{secret => <<"s3cret\n">>}, Sim)),
     ?_test(begin
                {Status, Lines} = run(?READ_ALICE, #{secret => <<"other">>},
                                      Sim#{connect_timeout => 1000}),
                ?assertEqual(1, Status),
                ?assert(has_line("FAIL handshake failed: access_denied", Lines))
            end)].

%% Nobody connects: the run fails after the connect time-out.
no_provider_test() ->
    {Status, Lines} = quorz_sim_test_util:run_sim([{group, read}], #{connect_timeout => 200},
                                                  fun(_) -> ok end),
    ?assertEqual(1, Status),
    ?assert(has_line("FAIL timed out waiting for the data provider (control missing", Lines)).

%% Sessions announced with the end of registration count as announced: the
%% provider gets them in the reply and the groups do not announce them again.
initial_sessions_test() ->
    Read = quorz_sim_scenario:group(read),
    Steps = quorz_sim_scenario:expand([{initial_session, 1, "admin"},
                                       {initial_session, 2, "oper"}, {group, read}]),
    %% The group's own announcement of session 1 is dropped.
    ?assertEqual(tl(Read), tl(tl(Steps))),
    Cfg = quorz_sim:with_initial_sessions(#{}, Steps),
    ?assertEqual(tl(Read), maps:get(steps, Cfg)),
    {Status, Lines} = quorz_sim_test_util:run_sim(
                        [{group, read}],
                        #{steps => maps:get(steps, Cfg),
                          initial_sessions => maps:get(initial_sessions, Cfg)},
                        fun(Port) -> quorz_sim_fake_provider:start(Port, #{}) end),
    ?assertEqual(0, Status),
    ?assert(has_line("GOT register_done -> 2 user sessions", Lines)),
    ?assertNot(has_line("GOT new user session", Lines)).

%% A step the runner does not know is a fault of the scenario.
unknown_step_test_() ->
    [?_assertMatch({1, _}, run([{frobnicate, 1}], #{})),
     ?_test(begin
                {Status, Lines} = run([{session, 1, "admin"}, {trans, 1, 1, read},
                                       {get_elem, 1, {nosuchtable, "a", uid}, any}],
                                      #{}),
                ?assertEqual(1, Status),
                ?assert(has_line("FAIL bad scenario step", Lines))
            end),
     ?_assertMatch({1, _}, run([{get_elem, 9, {user, "alice", uid}, any}], #{}))].

%% The sockets are closed at the end so that the provider sees end of
%% stream and stops.
provider_sees_eof_test() ->
    Me = self(),
    {0, _} = quorz_sim_test_util:run_sim(
               [{group, read}], #{},
               fun(Port) -> quorz_sim_fake_provider:start(Port, #{notify => Me}) end),
    receive {provider_eof, _} -> ok
    after 2000 -> ?assert(false)
    end.

%% Command-line options and scenario files.
parse_args_test_() ->
    P = fun quorz_sim:parse_args/1,
    [?_assertMatch({ok, #{port := 4565, groups := [read, write, abort, checkpoint],
                          startup_copy := false}}, P([])),
     ?_assertMatch({ok, #{port := 0, groups := [read, checkpoint], startup_copy := true,
                          timeout := 500, workers := 2}},
                   P(["--port", "0", "--steps", "read,checkpoint", "--startup-copy",
                      "--timeout", "500", "--workers", "2"])),
     ?_assertMatch({ok, #{scenario := "x.scn", callpoint := other}},
                   P(["--scenario", "x.scn", "--callpoint", "other"])),
     ?_assertMatch({ok, #{exec := ["bridge", "-c", "f"], expect_exit := 3, port := 0}},
                   P(["--port", "0", "--expect-exit", "3", "--", "bridge", "-c", "f"])),
     ?_assertMatch({error, _}, P(["--"])),
     ?_assertMatch({error, _}, P(["--port", "70000"])),
     ?_assertMatch({error, _}, P(["--port", "x"])),
     ?_assertMatch({error, _}, P(["--port"])),
     ?_assertMatch({error, _}, P(["--steps", "read,nonsense"])),
     ?_assertMatch({error, _}, P(["--bogus"])),
     ?_assertEqual(help, P(["--help"]))].

scenario_file_test() ->
    File = "/tmp/quorz_sim_scenario_" ++ os:getpid() ++ ".scn",
    ok = file:write_file(File, "{group, read}.\n{session, 1, \"admin\"}.\n"
                               "{db, add_checkpoint_running, 1}.\n"),
    try
        {ok, Cfg} = quorz_sim:parse_args(["--scenario", File, "--startup-copy"]),
        {ok, Steps} = quorz_sim:load_steps(Cfg),
        %% The repeated session announcement is dropped.
        ?assertEqual(quorz_sim_scenario:group(read) ++ [{db, add_checkpoint_running, 1}]
                     ++ tl(quorz_sim_scenario:group(startup)),
                     Steps),
        ?assertMatch({error, _}, quorz_sim:load_steps(#{scenario => File ++ ".missing",
                                                        startup_copy => false})),
        ok = file:write_file(File, "{group, nonsense}.\n"),
        ?assertEqual({error, "unknown step group nonsense"},
                     quorz_sim:load_steps(#{scenario => File, startup_copy => false})),
        ok = file:write_file(File, "{session, 1 \"admin\"}.\n"),
        ?assertMatch({error, _}, quorz_sim:load_steps(#{scenario => File, startup_copy => false}))
    after
        file:delete(File)
    end.

%% The example scenario shipped for end-to-end runs passes against a
%% provider holding the entries of the example AAA file.
example_scenario_test() ->
    Dir = case os:getenv("QUORZ_SIM_SCENARIOS") of
              false -> erlang:error("QUORZ_SIM_SCENARIOS is not set");
              D -> D
          end,
    {ok, Cfg} = quorz_sim:parse_args(["--scenario", filename:join(Dir, "example.scn")]),
    {ok, Steps} = quorz_sim:load_steps(Cfg),
    {Status, Lines} = quorz_sim_test_util:run_sim(
                        Steps, #{}, fun(Port) -> quorz_sim_fake_provider:start(Port, #{}) end),
    ?assertEqual([], [L || L <- Lines, lists:prefix("FAIL", L)]),
    ?assertEqual(0, Status).
