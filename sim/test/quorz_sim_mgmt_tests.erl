%% The daemon mode's management server, driven by a client that speaks the
%% wire forms (quorz_sim_maapi_client): sessions, transactions, reads and
%% writes of every kind of leaf, cursors, errors, durability across a
%% restart, providers serving a callpoint (the Erlang fake provider on the
%% AAA model) and providers that crash or stop answering.
-module(quorz_sim_mgmt_tests).

-include_lib("eunit/include/eunit.hrl").

-import(quorz_sim_maapi_client, [connect/1, req/3, req/4, req/5, session/2, trans/3]).

-define(GET_ELEM, 166).
-define(SET_ELEM, 172).
-define(SET_ELEM2, 173).
-define(CREATE, 175).
-define(DELETE, 174).
-define(EXISTS, 164).
-define(NUM_INSTANCES, 165).
-define(APPLY, 143).
-define(STOP, 142).
-define(GET_NEXT, 169).
-define(GET_OBJECTS, 193).
-define(FIND_NEXT, 197).
-define(MY_SESSION, 105).

schema() ->
    case os:getenv("QUORZ_TEST_SCHEMA") of
        false -> error(no_test_schema);
        F -> F
    end.

tmp_db() ->
    Dir = filename:join(os:getenv("TMPDIR", "/tmp"), "quorz_sim_db_" ++ os:getpid() ++ "_" ++ integer_to_list(erlang:unique_integer([positive]))),
    ok = filelib:ensure_dir(filename:join(Dir, "x")),
    filename:join(Dir, "running.db").

start(Cfg) ->
    {{ok, Pid, Port}, _} = quorz_sim_test_util:capture(fun() -> quorz_sim_serve:start(Cfg) end),
    {Pid, Port}.

with_daemon(Db, Fun) ->
    {Pid, Port} = start(#{port => 0, schemas => [schema()], db => Db, provider_timeout => 500}),
    try
        S = connect(Port),
        session(S, "admin"),
        {ok, Usid} = req(S, ?MY_SESSION, none),
        Fun(S, Usid)
    after
        quorz_sim_serve:stop(Pid)
    end.

data_test_() ->
    {timeout, 60, fun data_access/0}.

data_access() ->
    Db = tmp_db(),
    with_daemon(Db, fun(S, Usid) ->
        Th = trans(S, 2, Usid),
        Settings = [[qt | settings]],
        %% defaults answer for leaves never set
        ?assertEqual({ok, <<"box">>}, req(S, ?GET_ELEM, Th, Settings ++ [hostname])),
        ?assertEqual({ok, {28, 2}}, req(S, ?GET_ELEM, Th, Settings ++ [mode])),
        ?assertMatch({error, 1, _}, req(S, 171, Th, Settings ++ [hostname])),
        %% values and texts of every kind, each read back as its value term
        Cases = [{load, {value, {10, 42}}, {10, 42}},
                 {load, {text, <<"7">>}, {10, 7}},
                 {ratio, {text, <<"2.5">>}, {43, {250, 2}}},
                 {mode, {text, <<"fast">>}, {28, 1}},
                 {flags, {text, <<"up running">>}, {29, 9}},
                 {proto, {text, <<"qt:quic">>}, {44, {ns(), hash(<<"quic">>)}}},
                 {proto, {text, <<"tcp">>}, {44, {ns(), hash(<<"tcp">>)}}},
                 {'port-or-name', {text, <<"8080">>}, {11, 8080}},
                 {'port-or-name', {text, <<"web">>}, <<"web">>},
                 {hostname, {value, <<"router-1">>}, <<"router-1">>},
                 {dns, {text, <<"a b">>}, [<<"a">>, <<"b">>]},
                 {[qa | owner], {text, <<"ops">>}, <<"ops">>},
                 {[qa | level], {value, {10, 5}}, {10, 5}}],
        lists:foreach(
          fun({Leaf, {How, In}, Want}) ->
                  Path = Settings ++ [Leaf],
                  R = case How of
                          value -> req(S, ?SET_ELEM, Th, {In, Path});
                          text -> req(S, ?SET_ELEM2, Th, {In, Path})
                      end,
                  ?assertEqual({Leaf, {ok, none}}, {Leaf, R}),
                  ?assertEqual({Leaf, {ok, Want}}, {Leaf, req(S, ?GET_ELEM, Th, Path)})
          end, Cases),
        %% values that their types refuse
        Bad = [{load, {text, <<"101">>}}, {load, {value, 7}}, {hostname, {text, <<"Upper">>}},
               {ratio, {text, <<"1.234">>}}, {ratio, {text, <<"11">>}}, {mode, {text, <<"slow">>}},
               {flags, {text, <<"down">>}}, {proto, {text, <<"protocol">>}},
               {[qa | level], {text, <<"300">>}}],
        lists:foreach(
          fun({Leaf, {How, In}}) ->
                  Path = Settings ++ [Leaf],
                  R = case How of
                          value -> req(S, ?SET_ELEM, Th, {In, Path});
                          text -> req(S, ?SET_ELEM2, Th, {In, Path})
                      end,
                  ?assertMatch({Leaf, {error, 5, _}}, {Leaf, R})
          end, Bad),
        %% paths that do not resolve
        ?assertMatch({error, 8, _}, req(S, ?GET_ELEM, Th, [nosuch])),
        ?assertMatch({error, 8, _}, req(S, ?GET_ELEM, Th, [[zz | settings], load])),
        ?assertMatch({error, 8, _}, req(S, ?GET_ELEM, Th, [route, {<<"a">>}, metric])),
        %% a list with three keys: entries created, read, walked, deleted
        Routes = [{<<"red">>, <<"10.0.0.0">>, 8}, {<<"blue">>, <<"10.1.0.0">>, 16},
                  {<<"red">>, <<"10.2.0.0">>, 24}],
        [?assertEqual({ok, none}, req(S, ?CREATE, Th, [route, {<<V/binary, " ", P/binary, " ",
                                                                (integer_to_binary(L))/binary>>}]))
         || {V, P, L} <- Routes],
        ?assertMatch({error, 2, _}, req(S, ?CREATE, Th, [route, {<<"red 10.0.0.0 8">>}])),
        ?assertEqual({ok, none}, req(S, ?SET_ELEM2, Th, {<<"192.0.2.1">>, [route, {<<"blue">>, <<"10.1.0.0">>, {10, 16}}, 'next-hop']})),
        ?assertEqual({ok, {10, 16}}, req(S, ?GET_ELEM, Th, [route, {<<"blue 10.1.0.0 16">>}, len])),
        ?assertEqual({ok, 10}, req(S, ?GET_ELEM, Th, [route, {<<"blue 10.1.0.0 16">>}, metric])),
        ?assertEqual({ok, 1}, req(S, ?EXISTS, Th, [route, {<<"red 10.2.0.0 24">>}])),
        ?assertEqual({ok, 0}, req(S, ?EXISTS, Th, [route, {<<"red 10.2.0.0 25">>}])),
        ?assertEqual({ok, 3}, req(S, ?NUM_INSTANCES, Th, [route])),
        Keys = walk(S, Th, [route], first, []),
        ?assertEqual(lists:sort([{V, P, {10, L}} || {V, P, L} <- Routes]), Keys),
        {ok, {Pos, Objs}} = req(S, ?GET_OBJECTS, Th, {first, [route], 1, '', 2}),
        ?assertMatch([[<<"blue">>, <<"10.1.0.0">>, {10, 16}, <<"192.0.2.1">>, not_found], _], Objs),
        ?assertMatch({{_, _}, {<<"red">>, <<"10.0.0.0">>, {10, 8}}}, Pos),
        ?assertMatch({ok, {false, [_]}}, req(S, ?GET_OBJECTS, Th, {Pos, [route], 1, '', 2})),
        ?assertEqual({ok, none}, req(S, ?DELETE, Th, [route, {<<"red 10.2.0.0 24">>}])),
        ?assertMatch({error, 1, _}, req(S, ?DELETE, Th, [route, {<<"red 10.2.0.0 24">>}])),
        %% presence container and empty leaf
        ?assertEqual({ok, 0}, req(S, ?EXISTS, Th, Settings ++ [logging])),
        ?assertEqual({ok, none}, req(S, ?CREATE, Th, Settings ++ [logging])),
        ?assertEqual({ok, none}, req(S, ?CREATE, Th, Settings ++ [debug])),
        ?assertEqual({ok, 1}, req(S, ?EXISTS, Th, Settings ++ [debug])),
        %% a relative path from the current position
        ?assertEqual({ok, none}, req(S, 161, Th, Settings)),
        ?assertEqual({ok, {10, 7}}, req(S, ?GET_ELEM, Th, [load], true)),
        ?assertEqual({ok, none}, req(S, ?APPLY, Th, {false, 0})),
        ?assertEqual({ok, none}, req(S, ?STOP, Th, none)),
        %% operational data without a provider, and a read-only transaction
        R = trans(S, 1, Usid),
        ?assertMatch({error, 19, _}, req(S, ?GET_ELEM, R, [[qt | ports], port, {<<"eth0">>}, speed])),
        ?assertMatch({error, 4, _}, req(S, ?SET_ELEM2, R, {<<"1">>, Settings ++ [load]})),
        ok
    end),
    %% everything applied is there after a restart
    with_daemon(Db, fun(S, Usid) ->
        Th = trans(S, 1, Usid),
        ?assertEqual({ok, {10, 7}}, req(S, ?GET_ELEM, Th, [[qt | settings], load])),
        ?assertEqual({ok, [<<"a">>, <<"b">>]}, req(S, ?GET_ELEM, Th, [[qt | settings], dns])),
        ?assertEqual({ok, 2}, req(S, ?NUM_INSTANCES, Th, [route])),
        ?assertEqual({ok, 1}, req(S, ?EXISTS, Th, [[qt | settings], logging]))
    end).

%% A user session ends with the socket that started it; one the socket only
%% joined stays.
sessions_end_with_their_socket_test() ->
    with_daemon(tmp_db(), fun(S, Usid) ->
        Other = connect(port_of(S)),
        session(Other, "oper"),
        {ok, OtherUsid} = req(Other, ?MY_SESSION, none),
        Joiner = connect(port_of(S)),
        ?assertEqual({ok, none}, req(Joiner, 107, Usid)),
        ?assertEqual({ok, [Usid, OtherUsid]}, req(S, 103, none)),
        gen_tcp:close(Other),
        gen_tcp:close(Joiner),
        wait_until(fun() -> req(S, 103, none) =:= {ok, [Usid]} end, 100)
    end).

port_of(S) ->
    {ok, {_, Port}} = inet:peername(S),
    Port.

wait_until(F, 0) -> ?assert(F());
wait_until(F, N) ->
    case F() of
        true -> ok;
        false -> timer:sleep(20), wait_until(F, N - 1)
    end.

walk(S, Th, Path, Prev, Acc) ->
    case req(S, ?GET_NEXT, Th, {Prev, Path, 1, 0, ''}) of
        {ok, false} -> lists:reverse(Acc);
        {ok, {_, Keys} = Reply} -> walk(S, Th, Path, Reply, [Keys | Acc])
    end.

ns() -> quorz_sim_yang:prefix_ns(<<"qt">>).
hash(Name) -> quorz_sim_yang:hash(Name).

%% ---- providers ----

with_provider(Fault, Fun) -> with_provider(Fault, #{}, Fun).

with_provider(Fault, Opts, Fun) ->
    {Pid, Port} = start(#{port => 0, aaa => true, db => none, provider_timeout => 500}),
    try
        quorz_sim_fake_provider:start(Port, Opts#{fault => Fault}),
        wait_for_callpoint(50),
        S = connect(Port),
        session(S, "admin"),
        {ok, Usid} = req(S, ?MY_SESSION, none),
        Fun(S, Usid)
    after
        quorz_sim_serve:stop(Pid)
    end.

wait_for_callpoint(0) -> error(no_provider);
wait_for_callpoint(N) ->
    case quorz_sim_dp:point(130, <<"aaa">>) of
        none -> timer:sleep(20), wait_for_callpoint(N - 1);
        _ -> ok
    end.

provider_test_() ->
    {timeout, 60, fun provider_serves_callpoint/0}.

provider_serves_callpoint() ->
    with_provider(none, fun(S, Usid) ->
        Th = trans(S, 2, Usid),
        Alice = [aaa, user, {<<"alice">>}],
        ?assertEqual({ok, 1001}, req(S, ?GET_ELEM, Th, Alice ++ [uid])),
        ?assertEqual({ok, 1}, req(S, ?EXISTS, Th, Alice)),
        ?assertEqual({ok, 2}, req(S, ?NUM_INSTANCES, Th, [aaa, user])),
        ?assertEqual([{<<"alice">>}, {<<"bob">>}], walk(S, Th, [aaa, user], first, [])),
        ?assertMatch({error, 1, _}, req(S, ?GET_ELEM, Th, [aaa, user, {<<"carol">>}, uid])),
        %% without get_next_object the objects are read leaf by leaf; without
        %% find_next the list is walked
        ?assertMatch({ok, {false, [[<<"alice">>, 1001, 100 | _], [<<"bob">>, 1002 | _]]}},
                     req(S, ?GET_OBJECTS, Th, {first, [aaa, user], 1, '', 10})),
        ?assertMatch({ok, {_, {<<"bob">>}}},
                     req(S, ?FIND_NEXT, Th, {{<<"alice">>}, [aaa, user], 1, 0, 0, ''})),
        ?assertEqual({ok, false}, req(S, ?FIND_NEXT, Th, {{<<"bob">>}, [aaa, user], 1, 0, 0, ''})),
        %% writes go to the provider's transaction callbacks when applied
        ?assertEqual({ok, none}, req(S, ?CREATE, Th, [aaa, user, {<<"carol">>}])),
        ?assertEqual({ok, none}, req(S, ?SET_ELEM2, Th, {<<"1003">>, [aaa, user, {<<"carol">>}, uid]})),
        ?assertEqual({ok, 1003}, req(S, ?GET_ELEM, Th, [aaa, user, {<<"carol">>}, uid])),
        ?assertEqual({ok, none}, req(S, ?APPLY, Th, {false, 0})),
        ?assertEqual({ok, none}, req(S, ?STOP, Th, none)),
        R = trans(S, 1, Usid),
        ?assertEqual({ok, 1003}, req(S, ?GET_ELEM, R, [aaa, user, {<<"carol">>}, uid])),
        ?assertEqual({ok, none}, req(S, ?STOP, R, none))
    end).

bulk_test_() ->
    {timeout, 60, fun bulk_objects/0}.

%% A provider with get_next_object and find_next, and without get_next:
%% cursors read whole entries, several per reply, and keep what a reply
%% gave beyond the cursor's step for its next step.
bulk_objects() ->
    Users = [{U, #{name => U, uid => 1000 + I, gid => 100, info => <<"x">>, home => <<"/">>,
                   shell => <<"/bin/sh">>}}
             || I <- lists:seq(1, 5), U <- [<<"u", (integer_to_binary(I))/binary>>]],
    Tables = (quorz_sim_fake_provider:tables())#{user := Users},
    with_provider(none, #{bulk => 2, tables => Tables}, fun(S, Usid) ->
        Th = trans(S, 1, Usid),
        List = [aaa, user],
        Object = fun(I) -> [<<"u", (integer_to_binary(I))/binary>>, 1000 + I, 100, <<"x">>,
                            <<"/">>, <<"/bin/sh">>] end,
        {ok, {Pos, Objs}} = req(S, ?GET_OBJECTS, Th, {first, List, 1, '', 3}),
        ?assertEqual([Object(I) || I <- [1, 2, 3]], Objs),
        ?assertMatch({_, {<<"u3">>}}, Pos),
        ?assertEqual({ok, {false, [Object(4), Object(5)]}},
                     req(S, ?GET_OBJECTS, Th, {Pos, List, 1, '', 3})),
        ?assertEqual({ok, 5}, req(S, ?NUM_INSTANCES, Th, List)),
        ?assertEqual([{<<"u", (integer_to_binary(I))/binary>>} || I <- lists:seq(1, 5)],
                     walk(S, Th, List, first, [])),
        ?assertMatch({ok, {_, {<<"u3">>}}}, req(S, ?FIND_NEXT, Th, {{<<"u2">>}, List, 1, 0, 0, ''})),
        ?assertMatch({ok, {_, {<<"u2">>}}}, req(S, ?FIND_NEXT, Th, {{<<"u2">>}, List, 1, 1, 0, ''})),
        ?assertEqual({ok, false}, req(S, ?FIND_NEXT, Th, {{<<"u5">>}, List, 1, 0, 0, ''})),
        %% a cursor continues from a found entry
        {ok, Found} = req(S, ?FIND_NEXT, Th, {{<<"u3">>}, List, 1, 0, 0, ''}),
        ?assertMatch({ok, {false, [[<<"u5">> | _]]}}, req(S, ?GET_OBJECTS, Th, {Found, List, 1, '', 3}))
    end).

provider_faults_test_() ->
    [{timeout, 60, fun() -> provider_fault(F) end} || F <- [close_early, silent_write]].

%% A provider that crashes or stops answering while a transaction writes to
%% it fails that transaction with an error; the datastore keeps its state.
provider_fault(Fault) ->
    with_provider(Fault, fun(S, Usid) ->
        Th = trans(S, 2, Usid),
        ?assertEqual({ok, none}, req(S, ?SET_ELEM2, Th, {<<"2001">>, [aaa, user, {<<"bob">>}, uid]})),
        R = req(S, ?APPLY, Th, {false, 0}),
        ?assertMatch({error, C, _} when C =:= 19; C =:= 48, R),
        {ok, {_, Tree}} = {ok, quorz_sim_store:snapshot()},
        ?assertEqual(#{}, Tree)
    end).

%% ---- a killed daemon ----

kill_test_() ->
    {timeout, 120, fun killed_daemon_loses_nothing/0}.

%% Commits in a loop while the daemon is killed with SIGKILL at a random
%% moment; after each restart the datastore holds every acknowledged commit
%% (each checked by its key) and, besides them, at most the one in flight.
killed_daemon_loses_nothing() ->
    Db = tmp_db(),
    lists:foldl(fun(Round, {Acked, InFlight}) ->
                        {OsPid, Port, P} = start_os(Db),
                        S = connect(Port),
                        session(S, "admin"),
                        {ok, Usid} = req(S, ?MY_SESSION, none),
                        Th0 = trans(S, 1, Usid),
                        {ok, Have} = req(S, ?NUM_INSTANCES, Th0, [route]),
                        Kept = case Have - length(Acked) of
                                   0 -> Acked;
                                   1 when InFlight =/= none -> [InFlight | Acked];
                                   Other -> error({unexpected_entries, Other})
                               end,
                        [?assertEqual({ok, 1}, req(S, ?EXISTS, Th0, [route, {K}])) || K <- Kept],
                        Killer = spawn(fun() -> timer:sleep(20 + rand:uniform(60)),
                                                os:cmd("kill -9 " ++ OsPid) end),
                        Now = commit_until_killed(S, Usid, Round, 0, Kept),
                        _ = Killer,
                        catch port_close(P),
                        Now
                end, {[], none}, lists:seq(1, 5)).

%% {the keys whose commit was acknowledged, the key of the commit cut short
%% by the kill (it may have reached the file before its answer was lost)}.
commit_until_killed(S, Usid, Round, N, Acked) ->
    Key = iolist_to_binary(io_lib:format("r~b ~b 1", [Round, N])),
    try
        Th = trans(S, 2, Usid),
        {ok, none} = req(S, ?CREATE, Th, [route, {Key}]),
        {ok, none} = req(S, ?APPLY, Th, {false, 0}),
        Th
    of
        Applied ->
            Now = [Key | Acked],
            try req(S, ?STOP, Applied, none) of
                {ok, none} -> commit_until_killed(S, Usid, Round, N + 1, Now);
                _ -> {Now, none}
            catch
                error:_ -> {Now, none}
            end
    catch
        error:{badmatch, _} -> {Acked, Key}
    end.

start_os(Db) ->
    Script = os:getenv("QUORZ_SIM_SCRIPT"),
    Cmd = "echo $$; exec " ++ Script ++ " --serve --port 0 --schema " ++ schema() ++ " --db " ++ Db,
    P = open_port({spawn_executable, "/bin/sh"}, [{args, ["-c", Cmd]}, {line, 1024}, binary]),
    OsPid = binary_to_list(read_line(P)),
    <<"listening on ", PortText/binary>> = read_line(P),
    {OsPid, binary_to_integer(PortText), P}.

read_line(P) ->
    receive
        {P, {data, {eol, Line}}} -> Line
    after 20000 -> error(no_output)
    end.
