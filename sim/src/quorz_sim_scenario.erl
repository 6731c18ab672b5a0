%% Scenario steps the simulated daemon drives a data provider through, and
%% the check of every reply against what the provider may send. A scenario is
%% a list of steps (see the README for the step terms); built-in groups are
%% available by name.
-module(quorz_sim_scenario).

-export([run/2, finish/1, group/1, groups/0, expand/1]).

-define(D, quorz_sim_daemon).
-define(M, quorz_sim_model).
-define(DB_RUNNING, 2).

%% Names of the built-in step groups.
groups() ->
    [read, write, abort, checkpoint, startup, locked].

%% A built-in group of steps. Usid 1 and transaction handles from 1 up are
%% used; the write group creates, checks and removes the user "simuser"; the
%% checkpoint group ends by closing the session (a later group announces it
%% again).
group(read) ->
    [{session, 1, "admin"},
     {trans, 1, 1, read},
     {walk, 1},
     {finish, 1, false}];
group(write) ->
    [{session, 1, "admin"},
     {trans, 2, 1, rw},
     {trans_lock, 2},
     {write_start, 2},
     {create, 2, {user, "simuser"}},
     {set_elem, 2, {user, "simuser", uid}, 4242},
     {set_elem, 2, {user, "simuser", gid}, 100},
     {set_elem, 2, {user, "simuser", info}, <<"simulated-user">>},
     {set_elem, 2, {user, "simuser", home}, <<"/home/simuser">>},
     {set_elem, 2, {user, "simuser", shell}, <<"/bin/sh">>},
     {prepare, 2},
     {commit, 2},
     {finish, 2, true},
     {trans, 3, 1, read},
     {get_elem, 3, {user, "simuser", uid}, 4242},
     {get_elem, 3, {user, "simuser", home}, <<"/home/simuser">>},
     {exists, 3, {user, "simuser"}, not_found},
     {finish, 3, false},
     {trans, 4, 1, rw},
     {trans_lock, 4},
     {remove, 4, {user, "simuser"}},
     {prepare, 4},
     {commit, 4},
     {trans_unlock, 4},
     {finish, 4, true},
     {trans, 5, 1, read},
     {get_elem, 5, {user, "simuser", uid}, not_found},
     {finish, 5, false}];
group(abort) ->
    [{session, 1, "admin"},
     {trans, 6, 1, rw},
     {trans_lock, 6},
     {set_elem, 6, {user, "nosuchuser", uid}, 1, {error, application, <<"no such user found">>}},
     {create, 6, {user, "abortuser"}},
     {set_elem, 6, {user, "abortuser", info}, <<"to-be-aborted">>},
     {set_elem, 6, {user, "abortuser", home}, <<"/home/abortuser">>},
     {set_elem, 6, {user, "abortuser", shell}, <<"/bin/sh">>},
     {prepare, 6},
     {interrupt, 6},
     {abort, 6},
     {finish, 6, false},
     {trans, 7, 1, read},
     {get_elem, 7, {user, "abortuser", uid}, not_found},
     {finish, 7, false}];
group(checkpoint) ->
    [{session, 1, "admin"},
     {db, add_checkpoint_running, 1, ok},
     {db, activate_checkpoint_running, 1, ok},
     {db, del_checkpoint_running, 1, ok},
     {close_session, 1}];
group(startup) ->
    [{session, 1, "admin"},
     {db, copy_running_to_startup, 1, ok},
     {db, running_chk_not_modified, 1, any}];
group(locked) ->
    [{session, 1, "admin"},
     {trans, 8, 1, rw},
     {trans_lock, 8, {error, in_use}},
     {finish, 8, false}];
group(Name) ->
    erlang:error({unknown_group, Name}).

%% Replaces {group, Name} steps by the group's steps and drops repeated
%% announcements of the same user session (also of one announced at the end
%% of registration by {initial_session, Usid, User}).
expand(Steps) ->
    Flat = lists:flatmap(fun({group, G}) -> group(G); (S) -> [S] end, Steps),
    dedup_sessions(Flat, []).

dedup_sessions([], _Seen) ->
    [];
dedup_sessions([{initial_session, Usid, _} = S | Rest], Seen) ->
    [S | dedup_sessions(Rest, [Usid | Seen])];
dedup_sessions([{session, Usid, _} = S | Rest], Seen) ->
    case lists:member(Usid, Seen) of
        true -> dedup_sessions(Rest, Seen);
        false -> [S | dedup_sessions(Rest, [Usid | Seen])]
    end;
dedup_sessions([{close_session, Usid} = S | Rest], Seen) ->
    [S | dedup_sessions(Rest, lists:delete(Usid, Seen))];
dedup_sessions([S | Rest], Seen) ->
    [S | dedup_sessions(Rest, Seen)].

%% Runs the steps in order on the state returned by quorz_sim_daemon:setup/1.
run(Steps, St) ->
    lists:foldl(fun(Step, S) -> ?D:flush(step(Step, S)) end, St, Steps).

%% Ends a run: waits a moment for messages nobody asked for (a reply sent
%% twice, a late aaa_reload) and reports them.
finish(St) ->
    timer:sleep(100),
    St1 = ?D:flush(St),
    case [N || {_, N} <- maps:to_list(maps:get(reloads, St1)), N > 0] of
        [] -> St1;
        Ns -> ?D:mismatch("~b aaa_reload messages outside a finish", [lists:sum(Ns)], St1)
    end.

%% ---- user sessions and database requests (control socket) ----

step({session, Usid, User}, St) ->
    step({session, Usid, User, #{}}, St);
step({session, Usid, User, Opts}, St) ->
    {Ref, St1} = ?D:next_ref(St),
    Req = {40, Ref, did(St1), [?D:session_term(Usid, User, Opts)]},
    {Reply, St2} = ?D:call(ctl(St1), Req, 90, St1),
    db_result(io_lib:format("new user session ~b (~s)", [Usid, User]), ok, Reply, St2);
step({close_session, Usid}, St) ->
    {Ref, St1} = ?D:next_ref(St),
    {Reply, St2} = ?D:call(ctl(St1), {41, Ref, did(St1), Usid}, 90, St1),
    db_result(io_lib:format("close user session ~b", [Usid]), ok, Reply, St2);
step({db, Name, Usid}, St) ->
    step({db, Name, Usid, ok}, St);
step({db, Name, Usid, Expect}, St) ->
    {Ref, St1} = ?D:next_ref(St),
    {Reply, St2} = ?D:call(ctl(St1), {db_op(Name), Ref, did(St1), Usid}, 90, St1),
    db_result(io_lib:format("db ~s", [Name]), Expect, Reply, St2);
step({interrupt, Th}, St) ->
    {Ref, St1} = ?D:next_ref(St),
    {Reply, St2} = ?D:call(ctl(St1), {30, Ref, did(St1), Th}, 30, St1),
    case Reply of
        {30, Ref, _} ->
            quorz_sim_log:line("GOT interrupt th=~b -> ok", [Th]),
            St2;
        _ ->
            ?D:fail("bad interrupt acknowledgement ~p", [Reply])
    end;

%% ---- transactions ----

step({trans, Th, Usid, Mode}, St) ->
    step({trans, Th, Usid, Mode, ok}, St);
step({trans, Th, Usid, Mode, Expect}, St) ->
    {Ref, St1} = ?D:next_ref(St),
    Req = {20, Ref, did(St1), Th, ?DB_RUNNING, Usid, mode(Mode), Th, [], 0},
    {Reply, St2} = ?D:call(ctl(St1), Req, 20, St1),
    What = io_lib:format("new_trans th=~b mode=~s", [Th, Mode]),
    case Reply of
        {20, Ref, _, Th, Fd} when is_integer(Fd) ->
            case ?D:worker(Fd, St2) of
                undefined ->
                    ?D:fail("~s: reply names fd ~b, which no worker socket announced", [What, Fd]);
                Sock ->
                    quorz_sim_log:line("GOT ~s -> ok fd=~b", [What, Fd]),
                    Trans = maps:get(trans, St2),
                    St3 = St2#{trans := Trans#{Th => #{sock => Sock, usid => Usid}}},
                    expect_result(What, Expect, ok, St3)
            end;
        {20, Ref, _, error, Err} ->
            check_error_term(What, Err),
            quorz_sim_log:line("GOT ~s -> error ~s", [What, error_text(Err)]),
            expect_result(What, Expect, {error, Err}, St2);
        _ ->
            ?D:fail("~s: bad reply ~p", [What, Reply])
    end;
step({Name, Th}, St) when Name =:= trans_lock; Name =:= trans_unlock; Name =:= write_start;
                          Name =:= prepare; Name =:= abort; Name =:= commit ->
    step({Name, Th, ok}, St);
step({Name, Th, Expect}, St) when Name =:= trans_lock; Name =:= trans_unlock;
                                  Name =:= write_start; Name =:= prepare; Name =:= abort;
                                  Name =:= commit ->
    {_Reply, Result, St1} = trans_request(trans_op(Name), Name, Th, St),
    expect_result(io_lib:format("~s th=~b", [Name, Th]), Expect, Result, St1);
step({finish, Th}, St) ->
    step({finish, Th, any}, St);
step({finish, Th, Reload}, St) ->
    Sock = trans_sock(Th, St),
    What = io_lib:format("finish th=~b", [Th]),
    St0 = early_reloads(Sock, What, St),
    {_Reply, Result, St1} = trans_request(27, finish, Th, St0),
    {N, St2} = ?D:take_reloads(Sock, St1),
    St3 = expect_result(What, ok, Result, St2),
    St4 = check_reload(What, Reload, N, St3),
    St4#{trans := maps:remove(Th, maps:get(trans, St4))};

%% ---- data callbacks (worker socket) ----

step({get_elem, Th, {Table, Key, Leaf}, Expect}, St) ->
    Kp = ?M:leaf_path(Table, Key, Leaf),
    {Data, St1} = data_request(Th, 102, [Kp], St),
    What = "get_elem " ++ ?M:format_path(Kp),
    case Data of
        {error, Err} ->
            quorz_sim_log:line("GOT ~s -> error ~s", [What, error_text(Err)]),
            expect_value(What, Expect, {error, Err}, St1);
        {value, V} ->
            quorz_sim_log:line("GOT ~s -> ~s", [What, ?M:format_value(V)]),
            {_, Kind} = ?M:leaf(Table, Leaf),
            case V =:= not_found orelse quorz_sim_check:leaf_value(Kind, V) of
                true -> expect_value(What, Expect, V, St1);
                false -> bad_value(What, V)
            end
    end;
step({exists, Th, {Table, Key}, Expect}, St) ->
    Kp = ?M:entry_path(Table, Key),
    {Data, St1} = data_request(Th, 107, [Kp], St),
    What = "exists " ++ ?M:format_path(Kp),
    case Data of
        {value, V} when V =:= not_found; V =:= 1; V =:= 2 ->
            quorz_sim_log:line("GOT ~s -> ~s", [What, ?M:format_value(V)]),
            expect_value(What, Expect, V, St1);
        {value, V} ->
            bad_value(What, V);
        {error, Err} ->
            quorz_sim_log:line("GOT ~s -> error ~s", [What, error_text(Err)]),
            expect_value(What, Expect, {error, Err}, St1)
    end;
step({get_next, Th, Table, Expect}, St) ->
    {Keys, St1} = walk_keys(Th, Table, St),
    case Expect of
        any -> St1;
        _ ->
            Want = [?M:key_term(Table, K) || K <- Expect],
            case Keys of
                Want -> St1;
                _ -> ?D:mismatch("get_next ~s: expected keys ~p, got ~p",
                                 [?M:format_path(?M:list_path(Table)), Want, Keys], St1)
            end
    end;
step({walk, Th}, St) ->
    lists:foldl(fun(T, S) -> step({walk, Th, T}, S) end, St, ?M:tables());
step({walk, Th, Table}, St) ->
    {Keys, St1} = walk_keys(Th, Table, St),
    #{key := KeyLeaf, leaves := Leaves} = ?M:table(Table),
    lists:foldl(
      fun({Key, Leaf}, S) ->
              Expect = case Leaf of KeyLeaf -> Key; _ -> any end,
              step({get_elem, Th, {Table, Key, Leaf}, Expect}, S)
      end,
      St1, [{K, L} || K <- Keys, {L, _, _} <- Leaves]);
step({set_elem, Th, Path, Value}, St) ->
    step({set_elem, Th, Path, Value, ok}, St);
step({set_elem, Th, {Table, Key, Leaf}, Value, Expect}, St) ->
    Kp = ?M:leaf_path(Table, Key, Leaf),
    V = value(Value),
    write(Th, 104, [Kp, V],
          "set_elem " ++ ?M:format_path(Kp) ++ " " ++ ?M:format_value(V), Expect, St);
step({create, Th, Path}, St) ->
    step({create, Th, Path, ok}, St);
step({create, Th, {Table, Key}, Expect}, St) ->
    Kp = ?M:entry_path(Table, Key),
    write(Th, 105, [Kp], "create " ++ ?M:format_path(Kp), Expect, St);
step({remove, Th, Path}, St) ->
    step({remove, Th, Path, ok}, St);
step({remove, Th, {Table, Key}, Expect}, St) ->
    Kp = ?M:entry_path(Table, Key),
    write(Th, 106, [Kp], "remove " ++ ?M:format_path(Kp), Expect, St);
step({remove, Th, {Table, Key, Leaf}, Expect}, St) ->
    Kp = ?M:leaf_path(Table, Key, Leaf),
    write(Th, 106, [Kp], "remove " ++ ?M:format_path(Kp), Expect, St);

%% A data request whose payload (keypath first) is sent as given, for what the
%% model cannot build: keypaths of another shape, keys of another kind.
step({raw, Th, CbOp, [Kp | _] = Payload, Expect}, St) when is_integer(CbOp) ->
    What = "callback op " ++ integer_to_list(CbOp) ++ " " ++ ?M:format_path(Kp),
    {Data, St1} = data_request(Th, CbOp, Payload, St),
    case Data of
        {value, V} ->
            quorz_sim_log:line("GOT ~s -> ~s", [What, ?M:format_value(V)]),
            expect_value(What, Expect, V, St1);
        {error, Err} ->
            quorz_sim_log:line("GOT ~s -> error ~s", [What, error_text(Err)]),
            expect_value(What, Expect, {error, Err}, St1)
    end;

%% ---- other ----

step({check_registrations, Expected}, St) ->
    check_registrations(Expected, St);
step({sleep, Ms}, St) ->
    timer:sleep(Ms),
    St;
step(Step, _St) ->
    ?D:fail("unknown scenario step ~p", [Step]).

%% ---- helpers ----

bad_value(What, V) ->
    ?D:fail("~s: reply value ~p is not a value of this leaf", [What, V]).

did(#{did := Did}) -> Did.
ctl(#{ctl := Ctl}) -> Ctl.

mode(read) -> 1;
mode(rw) -> 2.

trans_op(trans_lock) -> 21;
trans_op(trans_unlock) -> 22;
trans_op(write_start) -> 23;
trans_op(prepare) -> 24;
trans_op(abort) -> 25;
trans_op(commit) -> 26.

db_op(add_checkpoint_running) -> 69;
db_op(del_checkpoint_running) -> 70;
db_op(activate_checkpoint_running) -> 71;
db_op(copy_running_to_startup) -> 72;
db_op(running_chk_not_modified) -> 75;
db_op(Other) -> ?D:fail("unknown database request ~p", [Other]).

trans_sock(Th, St) ->
    case maps:find(Th, maps:get(trans, St)) of
        {ok, #{sock := Sock}} -> Sock;
        error -> ?D:fail("scenario uses transaction ~b, which was not started", [Th])
    end.

trans_usid(Th, St) ->
    #{usid := Usid} = maps:get(Th, maps:get(trans, St)),
    Usid.

%% Requests 21-27 go to the transaction's worker socket and are answered with
%% {Op, Ref, DaemonId, Thandle} or {Op, Ref, DaemonId, error, ErrorTerm}.
trans_request(Op, Name, Th, St) ->
    Sock = trans_sock(Th, St),
    {Ref, St1} = ?D:next_ref(St),
    Req = {Op, Ref, did(St1), Th, [], trans_usid(Th, St1), 0},
    {Reply, St2} = ?D:call(Sock, Req, Op, St1),
    What = io_lib:format("~s th=~b", [Name, Th]),
    case Reply of
        {Op, Ref, _, Th} ->
            quorz_sim_log:line("GOT ~s -> ok", [What]),
            {Reply, ok, St2};
        {Op, Ref, _, error, Err} ->
            check_error_term(What, Err),
            quorz_sim_log:line("GOT ~s -> error ~s", [What, error_text(Err)]),
            {Reply, {error, Err}, St2};
        _ ->
            ?D:fail("~s: bad reply ~p", [What, Reply])
    end.

%% Sends request 28 with a data callback op and returns {value, Data} or
%% {error, ErrorTerm}.
data_request(Th, CbOp, Payload, St) ->
    Sock = trans_sock(Th, St),
    {Point, Index} = callpoint(St),
    {Ref, St1} = ?D:next_ref(St),
    Req = {28, Ref, did(St1), Th, Point, Index, CbOp, [], trans_usid(Th, St1), 0, Payload},
    {Reply, St2} = ?D:call(Sock, Req, 28, St1),
    case Reply of
        {28, Ref, _, error, Err} ->
            check_error_term(io_lib:format("callback op ~b", [CbOp]), Err),
            {{error, Err}, St2};
        {28, Ref, _, Data} ->
            case quorz_sim_check:value_term(Data) orelse next_key_reply(Data) of
                true -> {{value, Data}, St2};
                false -> ?D:fail("callback op ~b: reply data ~p is no value term", [CbOp, Data])
            end;
        _ ->
            ?D:fail("callback op ~b: bad reply ~p", [CbOp, Reply])
    end.

%% The simulator sends no list filter, so a reply must not carry the
%% filtered marker.
next_key_reply({{filtered, _}, _}) -> false;
next_key_reply({{_, _}, Keys}) when is_tuple(Keys) -> true;
next_key_reply(_) -> false.

%% The registered data callpoint the requests go to: {NameAtom, Index}.
callpoint(#{callpoint := Name, regs := #{named := Named}}) ->
    case [I || {130, N, _, I} <- Named, N =:= Name] of
        [Index | _] -> {Name, Index};
        [] -> ?D:fail("no data callbacks registered for callpoint ~p", [Name])
    end.

%% Write callbacks are answered with the C_INT32 value 0 or an error.
write(Th, CbOp, Payload, What, Expect, St) ->
    {Data, St1} = data_request(Th, CbOp, Payload, St),
    case Data of
        {value, 0} ->
            quorz_sim_log:line("GOT ~s -> ok", [What]),
            expect_result(What, Expect, ok, St1);
        {value, Other} ->
            ?D:fail("~s: write reply must be the integer 0, got ~p", [What, Other]);
        {error, Err} ->
            quorz_sim_log:line("GOT ~s -> error ~s", [What, error_text(Err)]),
            expect_result(What, Expect, {error, Err}, St1)
    end.

%% Walks a list with get_next from -1 until the provider replies false; the
%% traversal id of the first reply is sent back with every later request and
%% must be echoed. Returns the keys in order.
walk_keys(Th, Table, St) ->
    walk_keys(Th, Table, -1, undefined, [], St).

walk_keys(_Th, Table, _Next, _Tid, Acc, _St) when length(Acc) > 100000 ->
    ?D:fail("get_next ~s does not end", [?M:format_path(?M:list_path(Table))]);
walk_keys(Th, Table, Next, Tid, Acc, St) ->
    Kp = ?M:list_path(Table),
    What = "get_next " ++ ?M:format_path(Kp),
    NextArg = case Tid of undefined -> Next; _ -> {Tid, Next} end,
    {Data, St1} = data_request(Th, 101, [Kp, NextArg, 0], St),
    case Data of
        {value, false} ->
            quorz_sim_log:line("GOT ~s -> end", [What]),
            {lists:reverse(Acc), St1};
        {value, {{GotTid, GotNext}, Keys}} when is_tuple(Keys) ->
            Key = case Keys of
                      {K} -> K;
                      _ -> ?D:fail("~s: expected one key, got ~p", [What, Keys])
                  end,
            check_walk_reply(What, Table, Key, GotTid, GotNext, Tid, Acc),
            quorz_sim_log:line("GOT ~s -> {~s} next=~b", [What, ?M:format_value(Key), GotNext]),
            walk_keys(Th, Table, GotNext, GotTid, [Key | Acc], St1);
        {value, Other} ->
            ?D:fail("~s: bad next-key reply ~p", [What, Other]);
        {error, Err} ->
            ?D:fail("~s: error reply ~p", [What, Err])
    end.

check_walk_reply(What, Table, Key, GotTid, GotNext, Tid, Acc) ->
    case quorz_sim_check:key_value(Table, Key) of
        true -> ok;
        false -> ?D:fail("~s: key ~p has the wrong kind", [What, Key])
    end,
    case is_integer(GotTid) andalso is_integer(GotNext) of
        true -> ok;
        false -> ?D:fail("~s: bad next information {~p, ~p}", [What, GotTid, GotNext])
    end,
    case Tid =:= undefined orelse Tid =:= GotTid of
        true -> ok;
        false -> ?D:fail("~s: traversal id ~p echoed as ~p", [What, Tid, GotTid])
    end,
    case lists:member(Key, Acc) of
        true -> ?D:fail("~s: key ~p returned twice", [What, Key]);
        false -> ok
    end.

check_error_term(What, Err) ->
    case quorz_sim_check:error_term(Err) of
        true -> ok;
        false -> ?D:fail("~s: malformed error term ~p", [What, Err])
    end.

%% Database results: {90, Ref, DaemonId, ok} or {90, Ref, DaemonId, error, Err}.
db_result(What, Expect, Reply, St) ->
    case Reply of
        {90, _, _, ok} ->
            quorz_sim_log:line("GOT ~s -> ok", [What]),
            expect_result(What, Expect, ok, St);
        {90, _, _, error, Err} ->
            check_error_term(What, Err),
            quorz_sim_log:line("GOT ~s -> error ~s", [What, error_text(Err)]),
            expect_result(What, Expect, {error, Err}, St);
        _ ->
            ?D:fail("~s: bad reply ~p", [What, Reply])
    end.

%% Expectations of a result: ok, error, {error, Code}, {error, Code, Text},
%% or any.
expect_result(_What, any, _Got, St) -> St;
expect_result(_What, ok, ok, St) -> St;
expect_result(_What, error, {error, _}, St) -> St;
expect_result(_What, {error, Code}, {error, Err}, St) when element(1, Err) =:= Code -> St;
expect_result(_What, {error, Code, Text}, {error, Err}, St)
  when element(1, Err) =:= Code, element(3, Err) =:= Text -> St;
expect_result(What, Expect, Got, St) ->
    ?D:mismatch("~s: expected ~p, got ~p", [What, Expect, Got], St).

%% Expectations of a value: any, present (anything but not_found), a value
%% term (texts may be given as strings) or an expected result as above.
expect_value(_What, any, _Got, St) -> St;
expect_value(What, Expect, {error, _} = Got, St) -> expect_result(What, Expect, Got, St);
expect_value(_What, present, Got, St) when Got =/= not_found -> St;
expect_value(What, Expect, Got, St) ->
    case value(Expect) of
        Got -> St;
        Want -> ?D:mismatch("~s: expected ~s, got ~s",
                            [What, ?M:format_value(Want), ?M:format_value(Got)], St)
    end.

%% Scenario values: strings become binaries, everything else is a value term.
value(S) when is_list(S), S =/= [] -> case io_lib:printable_unicode_list(S) of
                                          true -> unicode:characters_to_binary(S);
                                          false -> S
                                      end;
value(V) -> V.

%% aaa_reload belongs to a transaction's finish; one seen on the socket
%% before the finish request was sent is reported.
early_reloads(Sock, What, St) ->
    case ?D:take_reloads(Sock, St) of
        {0, St1} -> St1;
        {N, St1} -> ?D:mismatch("~s: ~b aaa_reload sent before the finish request", [What, N], St1)
    end.

check_reload(_What, any, _N, St) -> St;
check_reload(_What, true, 1, St) -> St;
check_reload(_What, false, 0, St) -> St;
check_reload(What, Want, N, St) ->
    ?D:mismatch("~s: expected ~s aaa_reload, got ~b", [What, case Want of true -> "one";
                                                                    false -> "no" end, N], St).

%% {check_registrations, #{trans => Mask, db => Mask, data => [{Callpoint, Mask}]}}:
%% each given key must match what the provider registered.
check_registrations(Expected, #{regs := Regs} = St) ->
    St1 = case maps:find(trans, Expected) of
              {ok, T} -> compare_reg("transaction mask", T, maps:get(trans, Regs), St);
              error -> St
          end,
    St2 = case maps:find(db, Expected) of
              {ok, D} -> compare_reg("database mask", D, maps:get(db, Regs), St1);
              error -> St1
          end,
    Data = [{N, M} || {130, N, M, _} <- maps:get(named, Regs)],
    case maps:find(data, Expected) of
        {ok, Want} -> compare_reg("data callpoints", Want, Data, St2);
        error -> St2
    end.

compare_reg(_What, Want, Want, St) ->
    St;
compare_reg(What, Want, Got, St) ->
    ?D:mismatch("registration ~s: expected ~p, got ~p", [What, Want, Got], St).

%% One-line text of an error term: "error CODE" with ": TEXT" when the
%% provider sent a text.
error_text(Err) when is_tuple(Err), tuple_size(Err) >= 3 ->
    Code = io_lib:format("~w", [element(1, Err)]),
    case element(3, Err) of
        T when is_binary(T) -> lists:flatten([Code, ": ", binary_to_list(T)]);
        _ -> lists:flatten(Code)
    end;
error_text(Err) ->
    lists:flatten(io_lib:format("~w", [Err])).
