%% One connected data provider (one daemon context of the library): its
%% control socket, its worker sockets and its registrations. Management
%% sessions ask it for data, writes, transaction phases and actions; it sends
%% each request on the right socket and waits for the matching reply (the
%% provider's time-out, more-time requests honoured), meanwhile keeping the
%% notifications the provider sends. A provider whose socket closes ends;
%% one that does not answer in time gets an error for that request and its
%% late reply is dropped.
-module(quorz_sim_provider).

-export([start/3, add_worker/3, call/2, call/3]).

-define(NOTIF_OP, 15).
-define(DB_RESULT, 90).

%% Starts the provider process for a control socket whose connect request
%% {1, Name, Flags} was read; the socket is handed over by the caller.
start(Sock, Name, Did) ->
    Parent = self(),
    Pid = spawn(fun() -> receive {go, Parent} -> init(Sock, Name, Did) end end),
    ok = gen_tcp:controlling_process(Sock, Pid),
    Pid ! {go, Parent},
    Pid.

%% Hands a worker socket (its connect {2, Did, Fd} read) to the provider.
add_worker(Pid, Sock, Fd) ->
    ok = gen_tcp:controlling_process(Sock, Pid),
    Pid ! {worker, Sock, Fd},
    ok.

%% A request from a management session: {ok, Reply} or {error, Code, Text}.
call(Pid, Req) -> call(Pid, Req, infinity).

call(Pid, Req, Timeout) ->
    Ref = monitor(process, Pid),
    Pid ! {call, self(), Ref, Req},
    receive
        {Ref, {encoded, Bin}} ->
            %% a data reply handed over as the provider's frame (no copy
            %% between the processes), decoded here
            demonitor(Ref, [flush]),
            case quorz_sim_wire:decode_term(Bin) of
                {ok, {28, _, _, Data}} -> {ok, Data};
                Other -> {error, 21, io_lib:format("the provider sent a malformed reply ~0P",
                                                   [Other, 8])}
            end;
        {Ref, Reply} ->
            demonitor(Ref, [flush]),
            Reply;
        {'DOWN', Ref, process, Pid, _} ->
            {error, 19, "the provider went away"}
    after Timeout ->
        demonitor(Ref, [flush]),
        {error, 48, "the provider did not answer in time"}
    end.

init(Sock, Name, Did) ->
    ok = inet:setopts(Sock, [{packet, 4}, {active, once}]),
    ok = psend(Sock, {ok, Did}),
    quorz_sim_log:line("PROVIDER ~s connected (daemon id ~b)", [Name, Did]),
    loop(#{name => Name, did => Did, ctl => Sock, workers => #{}, registered => false,
           ref => 0, timeout => quorz_sim_dp:provider_timeout(), stale => []}).

loop(St) ->
    receive
        {worker, Sock, Fd} ->
            ok = inet:setopts(Sock, [{packet, 4}, {active, once}]),
            loop(St#{workers := (maps:get(workers, St))#{Fd => Sock}});
        {tcp, Sock, Bin} ->
            inet:setopts(Sock, [{active, once}]),
            loop(unsolicited(Sock, Bin, St));
        {tcp_closed, Sock} ->
            closed(Sock, St);
        {tcp_error, Sock, _} ->
            closed(Sock, St);
        {call, From, Ref, Req} ->
            {Reply, St1} = try request(Req, St)
                           catch throw:{provider_error, Code, Text, S} -> {{error, Code, Text}, S}
                           end,
            From ! {Ref, Reply},
            loop(St1)
    end.

closed(Sock, #{ctl := Ctl, name := Name} = St) ->
    case Sock of
        Ctl ->
            quorz_sim_log:line("PROVIDER ~s closed its control socket", [Name]),
            quorz_sim_dp:provider_gone(self()),
            [gen_tcp:close(S) || S <- maps:values(maps:get(workers, St))],
            exit(normal);
        _ ->
            Workers = maps:filter(fun(_, S) -> S =/= Sock end, maps:get(workers, St)),
            loop(St#{workers := Workers})
    end.

%% A frame that no request waits for: registration messages, notifications,
%% late replies.
unsolicited(Sock, Bin, #{ctl := Ctl} = St) ->
    case decode(Bin) of
        {notification, Term} ->
            notification(Term, Sock, St);
        {ok, Term} when Sock =:= Ctl, not map_get(registered, St) ->
            registration(Term, St);
        {ok, aaa_reload} ->
            quorz_sim_log:line("PROVIDER ~s asked for an AAA reload", [maps:get(name, St)]),
            St;
        {ok, Term} when is_tuple(Term), tuple_size(Term) >= 2 ->
            case lists:member(element(2, Term), maps:get(stale, St)) of
                true -> St;
                false ->
                    quorz_sim_log:line("PROVIDER ~s sent an unexpected message ~p",
                                       [maps:get(name, St), Term]),
                    St
            end;
        Other ->
            quorz_sim_log:line("PROVIDER ~s sent an undecodable frame ~p",
                               [maps:get(name, St), Other]),
            St
    end.

decode(<<131, _/binary>> = Bin) -> quorz_sim_wire:decode_term(Bin);
decode(<<?NOTIF_OP:32, Rest/binary>>) ->
    case quorz_sim_wire:decode_term(Rest) of
        {ok, T} -> {notification, T};
        E -> E
    end;
decode(Bin) -> {error, {bad_frame, Bin}}.

notification(174, Sock, St) ->
    %% flush: the provider waits for one term in answer
    psend(Sock, ok),
    St;
notification(Term, _Sock, St) ->
    quorz_sim_dp:notification(maps:get(name, St), Term),
    St.

registration({9, _Did, Mask}, St) ->
    quorz_sim_log:line("REG ~s trans mask=0x~.16b", [maps:get(name, St), Mask]),
    St#{trans_mask => Mask};
registration({3, _Did, {Kind, Name, Mask, _Flags, Index}}, St) ->
    quorz_sim_log:line("REG ~s kind=~p name=~p mask=0x~.16b index=~p",
                       [maps:get(name, St), Kind, Name, Mask, Index]),
    quorz_sim_dp:register_point(Kind, Name, Index, Mask, self()),
    St;
registration({11, _Did}, #{ctl := Ctl} = St) ->
    Sessions = quorz_sim_dp:session_terms(),
    ok = psend(Ctl, {12, Sessions}),
    quorz_sim_log:line("PROVIDER ~s registered (~b user sessions handed over)",
                       [maps:get(name, St), length(Sessions)]),
    St#{registered := true};
registration(Term, St) ->
    quorz_sim_log:line("REG ~s: ~p (not used by the daemon)", [maps:get(name, St), Term]),
    St.

%% ---- requests ----

next_ref(#{ref := R} = St) -> {R + 1, St#{ref := R + 1}}.

%% Sends a request and waits for its reply on the same socket: a reply
%% carries the request's operation, except for the database result (90)
%% that answers user-session messages.
exchange(Sock, Req, St) -> exchange(Sock, Req, element(1, Req), St).

exchange(Sock, Req, ReplyOp, St) -> exchange(Sock, Req, ReplyOp, false, St).

%% With Raw, a success reply {Op, Ref, DaemonId, Data} comes back as
%% {encoded, Frame}, not decoded.
exchange(Sock, Req, ReplyOp, Raw, St) ->
    case psend(Sock, Req) of
        ok -> await(Sock, ReplyOp, element(2, Req), Raw, St, maps:get(timeout, St));
        {error, R} -> throw({provider_error, 19, io_lib:format("send to the provider failed: ~p", [R]), St})
    end.

await(Sock, Op, Ref, Raw, St, Timeout) ->
    receive
        {tcp, Sock, Bin} ->
            inet:setopts(Sock, [{active, once}]),
            case Raw andalso peek(Bin) =:= {4, Op, Ref} of
                true -> {{encoded, Bin}, St};
                false -> awaited(Sock, Op, Ref, Raw, St, Timeout, Bin)
            end;
        {tcp, Other, Bin} ->
            inet:setopts(Other, [{active, once}]),
            await(Sock, Op, Ref, Raw, unsolicited(Other, Bin, St), Timeout);
        {tcp_closed, Sock} ->
            quorz_sim_dp:provider_gone(self()),
            self() ! {tcp_closed, Sock},
            throw({provider_error, 19, "the provider closed its socket", St})
    after Timeout ->
        throw({provider_error, 48, "the provider did not answer in time",
               St#{stale := [Ref | lists:sublist(maps:get(stale, St), 100)]}})
    end.

awaited(Sock, Op, Ref, Raw, St, Timeout, Bin) ->
    case decode(Bin) of
        {ok, {More, Ref, _, Secs}} when More =:= 29; More =:= 195 ->
            await(Sock, Op, Ref, Raw, St, Secs * 1000);
        {ok, T} when is_tuple(T), tuple_size(T) >= 3, element(1, T) =:= Op,
                     element(2, T) =:= Ref ->
            {T, St};
        _ ->
            await(Sock, Op, Ref, Raw, unsolicited(Sock, Bin, St), Timeout)
    end.

%% The arity, operation and reference of a reply frame, read from its first
%% bytes (a small tuple whose first two elements are integers) without
%% decoding the rest; none for any other frame.
peek(<<131, 104, Arity, 97, Op, 97, Ref, _/binary>>) -> {Arity, Op, Ref};
peek(<<131, 104, Arity, 97, Op, 98, Ref:32/signed, _/binary>>) -> {Arity, Op, Ref};
peek(_) -> none.

worker_for(Th, St) ->
    case maps:find({th, Th}, St) of
        {ok, Sock} -> Sock;
        error -> throw({provider_error, 17, "no provider transaction", St})
    end.

error_reply(Err, St) ->
    Text = case Err of
               {_, _, T} when is_binary(T) -> binary_to_list(T);
               {Code, _, _} -> atom_to_list(Code);
               _ -> "the provider refused"
           end,
    throw({provider_error, 19, Text, St}).

request({session, _Term}, #{registered := false} = St) ->
    {ok, St};
request({close_session, _Usid}, #{registered := false} = St) ->
    {ok, St};
request({session, Term}, #{ctl := Ctl, did := Did} = St) ->
    {Ref, St1} = next_ref(St),
    {_, St2} = exchange(Ctl, {40, Ref, Did, [Term]}, ?DB_RESULT, St1),
    {ok, St2};
request({close_session, Usid}, #{ctl := Ctl, did := Did} = St) ->
    {Ref, St1} = next_ref(St),
    {_, St2} = exchange(Ctl, {41, Ref, Did, Usid}, ?DB_RESULT, St1),
    {ok, St2};
request({open, Th, Usid, Mode}, #{ctl := Ctl, did := Did} = St) ->
    {Ref, St1} = next_ref(St),
    case exchange(Ctl, {20, Ref, Did, Th, 2, Usid, Mode, Th, [], 0}, St1) of
        {{20, Ref, _, Th, Fd}, St2} ->
            case maps:find(Fd, maps:get(workers, St2)) of
                {ok, Sock} -> {ok, St2#{{th, Th} => Sock}};
                error -> throw({provider_error, 19, "the provider named an unknown worker", St2})
            end;
        {{20, Ref, _, error, Err}, St2} ->
            error_reply(Err, St2)
    end;
request({phase, Th, Op, Usid}, #{did := Did} = St) ->
    Sock = worker_for(Th, St),
    {Ref, St1} = next_ref(St),
    case exchange(Sock, {Op, Ref, Did, Th, [], Usid, 0}, St1) of
        {{Op, Ref, _, Th}, St2} ->
            St3 = case Op of 27 -> maps:remove({th, Th}, St2); _ -> St2 end,
            {ok, St3};
        {{Op, Ref, _, error, Err}, St2} ->
            St3 = case Op of 27 -> maps:remove({th, Th}, St2); _ -> St2 end,
            error_reply(Err, St3)
    end;
request({data, Th, Point, Index, CbOp, Usid, Payload}, #{did := Did} = St) ->
    Sock = worker_for(Th, St),
    {Ref, St1} = next_ref(St),
    case exchange(Sock, {28, Ref, Did, Th, Point, Index, CbOp, [], Usid, 0, Payload}, 28, true,
                  St1) of
        {{encoded, _} = Encoded, St2} -> {Encoded, St2};
        {{28, Ref, _, error, Err}, St2} -> error_reply(Err, St2);
        {{28, Ref, _, Data}, St2} -> {{ok, Data}, St2}
    end;
request({action, Usid, Point, Index, Name, Kp, Params}, #{ctl := Ctl, did := Did} = St) ->
    {Ref, St1} = next_ref(St),
    case exchange(Ctl, {150, Ref, Did, Usid, Point, Index, 0}, St1) of
        {{150, Ref, _, _Th, Fd}, St2} ->
            Sock = case maps:find(Fd, maps:get(workers, St2)) of
                       {ok, S} -> S;
                       error -> throw({provider_error, 19, "the provider named an unknown socket", St2})
                   end,
            {Ref2, St3} = next_ref(St2),
            case exchange(Sock, {28, Ref2, Did, -(Usid + 10), Point, Index, 152, [], Usid, 0,
                                 [Name, Kp, Params]}, St3) of
                {{28, Ref2, _, error, Err}, St4} -> error_reply(Err, St4);
                {{28, Ref2, _, {}}, St4} -> {{ok, []}, St4};
                {{28, Ref2, _, {hxml, Out}}, St4} -> {{ok, Out}, St4};
                {{28, Ref2, _, Other}, St4} -> {{ok, Other}, St4}
            end;
        {{150, Ref, _, error, Err}, St2} ->
            error_reply(Err, St2)
    end.

%% The provider's sockets run in packet-4 mode: the length prefix of a frame
%% is added by the socket.
psend(Sock, Term) -> gen_tcp:send(Sock, term_to_binary(Term)).
