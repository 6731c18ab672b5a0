%% The simulated daemon's side of the data-provider sockets: connecting the
%% control and worker sockets, collecting the registrations up to the end of
%% registration, and the request/reply primitives the scenario runner uses.
%% All frames arrive as messages from the socket readers
%% (quorz_sim_listener). Protocol faults throw {sim_fail, Text}; wrong values
%% in otherwise well-formed replies are collected as failures in the state.
-module(quorz_sim_daemon).

-export([setup/1, call/4, next_ref/1, fail/2, mismatch/3, worker/2, sock_name/2,
         flush/1, close_all/0, session_term/3, take_reloads/2]).

-define(DAEMON_ID, 7).

%% Waits until the control socket is connected, the expected number of
%% worker sockets (Opts workers, default 1) announced themselves and the
%% registration ended. Opts: workers, connect_timeout (ms), timeout (ms, for
%% each reply later), initial_sessions (session terms sent with the end of
%% registration). Returns the state for the scenario.
setup(Opts) ->
    St = #{did => ?DAEMON_ID, ctl => undefined, workers => [], pending => [],
           regs => #{trans => undefined, db => undefined, named => []},
           registered => false, ref => 0, failures => [], reloads => #{}, trans => #{},
           timeout => maps:get(timeout, Opts, 10000),
           callpoint => maps:get(callpoint, Opts, aaa),
           expect_workers => maps:get(workers, Opts, 1),
           initial_sessions => maps:get(initial_sessions, Opts, [])},
    Deadline = erlang:monotonic_time(millisecond) + maps:get(connect_timeout, Opts, 30000),
    setup_loop(St, Deadline).

setup_loop(#{registered := true, workers := W, expect_workers := N} = St, _Deadline)
  when length(W) >= N ->
    St;
setup_loop(St, Deadline) ->
    Left = max(0, Deadline - erlang:monotonic_time(millisecond)),
    receive
        {dp_connected, Sock, _Hello} ->
            put(quorz_sim_sockets, [Sock | get_sockets()]),
            setup_loop(St#{pending := [Sock | maps:get(pending, St)]}, Deadline);
        {frame, Sock, {ok, Term}} ->
            setup_loop(setup_frame(Sock, Term, St), Deadline);
        {frame, Sock, {error, Reason}} ->
            fail("undecodable frame on ~s: ~p", [sock_name(Sock, St), Reason]);
        {closed, Sock, Reason} ->
            fail("~s closed during registration: ~p", [sock_name(Sock, St), Reason]);
        {sim_error, Text} ->
            fail("~s", [Text]);
        {provider_exit, Status} ->
            provider_exited(Status)
    after Left ->
        fail("timed out waiting for the data provider (control ~s, ~b of ~b workers, "
             "registration ~s)",
             [case maps:get(ctl, St) of undefined -> "missing"; _ -> "connected" end,
              length(maps:get(workers, St)), maps:get(expect_workers, St),
              case maps:get(registered, St) of true -> "done"; false -> "not done" end])
    end.

setup_frame(Sock, {1, Name, Flags}, #{ctl := undefined, did := Did} = St)
  when is_atom(Name), is_integer(Flags) ->
    quorz_sim_log:line("GOT connect control daemon=~s flags=0x~.16b -> daemon id ~b",
                       [Name, Flags, Did]),
    ok = quorz_sim_wire:send_term(Sock, {ok, Did}),
    St#{ctl := Sock, pending := lists:delete(Sock, maps:get(pending, St))};
setup_frame(Sock, {2, Did, Fd}, #{did := Did} = St) when is_integer(Fd), Fd >= 0 ->
    case lists:keymember(Fd, 1, maps:get(workers, St)) of
        true -> fail("two worker sockets announced descriptor ~b", [Fd]);
        false -> ok
    end,
    quorz_sim_log:line("GOT connect worker fd=~b", [Fd]),
    St#{workers := maps:get(workers, St) ++ [{Fd, Sock}],
        pending := lists:delete(Sock, maps:get(pending, St))};
setup_frame(Sock, Term, #{ctl := Sock} = St) ->
    registration(Sock, Term, St);
setup_frame(Sock, Term, St) ->
    fail("unexpected first message on ~s: ~p", [sock_name(Sock, St), Term]).

registration(_Sock, {9, Did, Mask}, #{did := Did, regs := Regs} = St) when is_integer(Mask) ->
    check_mask("transaction", Mask, 16#1FF),
    case Mask band 1 of
        1 -> ok;
        0 -> fail("transaction callbacks registered without init (mask 0x~.16b)", [Mask])
    end,
    quorz_sim_log:line("REG trans mask=0x~.16b", [Mask]),
    St#{regs := Regs#{trans := Mask}};
registration(_Sock, {10, Did, Mask}, #{did := Did, regs := Regs} = St) when is_integer(Mask) ->
    check_mask("database", Mask, 16#FFFF),
    quorz_sim_log:line("REG db mask=0x~.16b", [Mask]),
    St#{regs := Regs#{db := Mask}};
registration(_Sock, {3, Did, {137, auth, {Mask, Cmd, Data}, Flags, 0}}, #{did := Did} = St)
  when is_integer(Mask), is_integer(Cmd), is_integer(Data), is_integer(Flags) ->
    named(137, auth, Mask, 0, " authorization", St);
registration(_Sock, {3, Did, {Kind, Name, Mask, Flags, Index}}, #{did := Did} = St)
  when is_integer(Kind), is_integer(Mask), is_integer(Flags), is_integer(Index) ->
    named(Kind, Name, Mask, Index, "", St);
registration(_Sock, {4, Did, {Kind, Name, Mask, Flags, Index, 0, _Path, Lower, Upper}},
             #{did := Did} = St)
  when is_integer(Kind), is_integer(Mask), is_integer(Flags), is_integer(Index),
       (is_tuple(Lower) andalso is_tuple(Upper)) orelse (Lower =:= [] andalso Upper =:= []) ->
    named(Kind, Name, Mask, Index, " range", St);
registration(_Sock, {16, Did, {140, {Name, Type, State}, Mask, Flags, Index}},
             #{did := Did} = St)
  when is_atom(Name), is_binary(Type), is_binary(State), is_integer(Mask), is_integer(Flags),
       is_integer(Index) ->
    named(140, Name, Mask, Index, " nano-service", St);
registration(Sock, {11, Did}, #{did := Did, registered := false} = St) ->
    Sessions = maps:get(initial_sessions, St),
    quorz_sim_log:line("GOT register_done -> ~b user sessions", [length(Sessions)]),
    ok = quorz_sim_wire:send_term(Sock, {12, Sessions}),
    St#{registered := true};
registration(_Sock, Term, _St) ->
    fail("unexpected message on the control socket during registration: ~p", [Term]).

check_mask(What, Mask, Allowed) ->
    case Mask >= 0 andalso Mask band bnot Allowed =:= 0 of
        true -> ok;
        false -> fail("~s mask 0x~.16b has bits outside 0x~.16b", [What, Mask, Allowed])
    end.

%% Registrations by kind: the callback bits each kind may carry, and whether
%% the kind has a table whose 1-based position the registration names (the
%% others send index 0).
kind_rule(130) -> {16#3FFFF, table};
kind_rule(131) -> {0, table};
kind_rule(132) -> {16#1F, table};
kind_rule(133) -> {3, table};
kind_rule(135) -> {0, table};
kind_rule(136) -> {3, table};
kind_rule(139) -> {16#27, table};
kind_rule(140) -> {3, table};
kind_rule(137) -> {3, no_table};
kind_rule(180) -> {0, no_table};
kind_rule(181) -> {0, no_table};
kind_rule(Kind) -> fail("registration of unknown kind ~b", [Kind]).

%% A named, range or nano-service registration. Names of table entries are
%% atoms; the index counts the entries of the kind's own table.
named(Kind, Name, Mask, Index, Form, #{regs := Regs} = St) ->
    Named = maps:get(named, Regs),
    {Bits, Table} = kind_rule(Kind),
    Expected = case Table of
                   table -> length([x || {K, _, _, _} <- Named, K =:= Kind]) + 1;
                   no_table -> 0
               end,
    case Table =:= no_table orelse is_atom(Name) of
        true -> ok;
        false -> fail("registration of kind ~b names ~p, not an atom", [Kind, Name])
    end,
    check_mask(io_lib:format("kind ~b", [Kind]), Mask, Bits),
    case Index of
        Expected -> ok;
        _ -> fail("registration of ~p (kind ~b) has index ~b, expected ~b",
                  [Name, Kind, Index, Expected])
    end,
    quorz_sim_log:line("REG~s kind=~b name=~p mask=0x~.16b index=~b",
                       [Form, Kind, Name, Mask, Index]),
    St#{regs := Regs#{named := Named ++ [{Kind, Name, Mask, Index}]}}.

%% A user-session term for usid Usid of user User (text). Opts may set
%% context, proto, port, stamp.
session_term(Usid, User, Opts) ->
    {Usid, iolist_to_binary(User), <<>>, iolist_to_binary(maps:get(context, Opts, "cli")),
     maps:get(proto, Opts, 1), {127, 0, 0, 1}, maps:get(port, Opts, 2022),
     maps:get(stamp, Opts, 1), <<>>, 0}.

%% A fresh request reference.
next_ref(#{ref := R} = St) ->
    {R + 1, St#{ref := R + 1}}.

%% Sends Req on Sock.
send(Sock, Req, St) ->
    case quorz_sim_wire:send_term(Sock, Req) of
        ok -> ok;
        {error, Reason} -> fail("sending on ~s failed: ~p", [sock_name(Sock, St), Reason])
    end.

%% Sends Req (whose element 1 is its reference) on Sock and waits for the
%% reply tuple {ReplyOp, Ref, DaemonId, ...}. Requests for more time and
%% aaa_reload messages met on the way are logged and recorded. Returns
%% {ReplyTerm, State}.
call(Sock, Req, ReplyOp, St) ->
    send(Sock, Req, St),
    await(Sock, ReplyOp, element(2, Req), St).

await(Sock, Op, Ref, #{did := Did, timeout := Timeout} = St) ->
    receive
        {frame, S, {ok, aaa_reload}} ->
            quorz_sim_log:line("GOT aaa_reload on ~s", [sock_name(S, St)]),
            Reloads = maps:get(reloads, St),
            await(Sock, Op, Ref, St#{reloads := Reloads#{S => maps:get(S, Reloads, 0) + 1}});
        {frame, Sock, {ok, {More, Ref, Did, Secs}}} when More =:= 29; More =:= 195 ->
            quorz_sim_log:line("GOT request for ~p more seconds on ~s", [Secs, sock_name(Sock, St)]),
            await(Sock, Op, Ref, St);
        {frame, Sock, {ok, T}} when is_tuple(T), tuple_size(T) >= 3, element(1, T) =:= Op,
                                    element(2, T) =:= Ref ->
            case element(3, T) of
                Did -> {T, St};
                Other -> fail("reply ~p carries daemon id ~p instead of ~b", [T, Other, Did])
            end;
        {frame, S, {ok, T}} ->
            fail("unexpected message on ~s while waiting for the reply to request ~b on ~s: ~p",
                 [sock_name(S, St), Ref, sock_name(Sock, St), T]);
        {frame, S, {error, Reason}} ->
            fail("undecodable frame on ~s: ~p", [sock_name(S, St), Reason]);
        {closed, S, Reason} ->
            fail("~s closed by the provider (~p) while waiting for the reply to request ~b",
                 [sock_name(S, St), Reason, Ref]);
        {sim_error, Text} ->
            fail("~s", [Text]);
        {provider_exit, Status} ->
            provider_exited(Status)
    after Timeout ->
        fail("no reply to request ~b on ~s within ~b ms", [Ref, sock_name(Sock, St), Timeout])
    end.

%% The number of aaa_reload messages seen on Sock since the last call; resets
%% the count.
take_reloads(Sock, #{reloads := R} = St) ->
    {maps:get(Sock, R, 0), St#{reloads := maps:remove(Sock, R)}}.

%% The worker socket announced with descriptor Fd, or undefined.
worker(Fd, #{workers := W}) ->
    case lists:keyfind(Fd, 1, W) of
        {Fd, Sock} -> Sock;
        false -> undefined
    end.

%% A readable name of a socket for reports.
sock_name(Sock, St) ->
    case maps:get(ctl, St) of
        Sock -> "control socket";
        _ ->
            case lists:keyfind(Sock, 2, maps:get(workers, St)) of
                {Fd, Sock} -> lists:flatten(io_lib:format("worker socket fd=~b", [Fd]));
                false -> "unannounced socket"
            end
    end.

%% Ends the scenario with a protocol fault.
fail(Format, Args) ->
    throw({sim_fail, lists:flatten(io_lib:format(Format, Args))}).

%% The provider program started by the simulator ended before the scenario
%% did.
provider_exited(Status) ->
    self() ! {provider_exit, Status},
    fail("the provider program exited with status ~b before the scenario ended", [Status]).

%% Records a wrong value in a well-formed reply; the scenario goes on.
mismatch(Format, Args, #{failures := F} = St) ->
    Text = lists:flatten(io_lib:format(Format, Args)),
    quorz_sim_log:line("FAIL ~s", [Text]),
    St#{failures := F ++ [Text]}.

%% Checks that nothing arrived that no request asked for; a message left
%% over is a fault (a reply to nothing, or a reply sent twice).
flush(St) ->
    receive
        {frame, S, {ok, aaa_reload}} ->
            fail("aaa_reload on ~s outside a transaction's finish", [sock_name(S, St)]);
        {frame, S, {ok, T}} ->
            fail("unexpected message on ~s: ~p", [sock_name(S, St), T]);
        {frame, S, {error, Reason}} ->
            fail("undecodable frame on ~s: ~p", [sock_name(S, St), Reason]);
        {closed, S, Reason} ->
            fail("~s closed by the provider (~p)", [sock_name(S, St), Reason]);
        {sim_error, Text} ->
            fail("~s", [Text]);
        {provider_exit, Status} ->
            provider_exited(Status)
    after 0 ->
        St
    end.

%% Closes every data-provider socket this process has seen, so that the
%% provider sees end of stream on each (also after a fault, when no state is
%% at hand).
close_all() ->
    lists:foreach(fun gen_tcp:close/1, get_sockets()),
    erase(quorz_sim_sockets),
    ok.

get_sockets() ->
    case get(quorz_sim_sockets) of
        undefined -> [];
        L -> L
    end.
