%% A small data provider written in Erlang for the simulator's own tests: it
%% speaks the library's side of the handshake, connects a control and a
%% worker socket, registers like the AAA bridge and serves the AAA tables
%% from memory. A fault option makes it misbehave in one chosen way so that
%% the tests can check that the simulator notices.
-module(quorz_sim_fake_provider).

-export([start/2, hello/3, connect/3, client_digest/2, main/0, main/1, tables/0]).

-define(M, quorz_sim_model).
-define(FD, 5).

%% Starts the provider against the simulator on Port. Opts: fault (atom),
%% secret (bytes or none), tables (initial tables), notify (a pid told
%% {provider_eof, Pid} when the simulator closes a socket), bulk (N: serve
%% lists with get_next_object, N objects per reply, and find_next, and
%% register no get_next). Returns its pid; the pid exits when the simulator
%% closes the sockets.
start(Port, Opts) ->
    spawn(fun() ->
                  %% A provider refused by the simulator simply stops.
                  try init(Port, Opts)
                  catch error:{badmatch, _} -> ok
                  end
          end).

%% Entry point when the simulator starts the fake as its provider program
%% (erl -run quorz_sim_fake_provider main [Mode]): the port comes from
%% QUORZ_SIM_PORT. Exits 0 once the simulator closed the sockets; mode
%% "exit7" exits 7 instead, "hang" never exits, any other mode is a fault.
main() ->
    main([]).

main(Args) ->
    Mode = case Args of [] -> "none"; [M | _] -> M end,
    Port = list_to_integer(os:getenv("QUORZ_SIM_PORT")),
    Fault = case Mode of
                "exit7" -> none;
                "hang" -> none;
                _ -> list_to_atom(Mode)
            end,
    Pid = start(Port, #{fault => Fault, notify => self()}),
    Ref = monitor(process, Pid),
    receive
        {provider_eof, Pid} ->
            io:format("fake provider saw end of stream~n"),
            case Mode of
                "exit7" -> erlang:halt(7);
                "hang" -> timer:sleep(infinity);
                _ -> erlang:halt(0)
            end;
        {'DOWN', Ref, process, Pid, _} ->
            erlang:halt(3)
    end.

%% Connects a socket of Kind and runs the library side of the handshake.
%% Returns {ok, Sock, AnswerBytes} or {error, Reason}.
connect(Port, Kind, Secret) ->
    {ok, S} = gen_tcp:connect({127, 0, 0, 1}, Port, [binary, {active, false}, {packet, raw}]),
    case hello(S, Kind, Secret) of
        {ok, <<0, _/binary>> = Answer} -> {ok, S, Answer};
        {ok, Answer} -> {error, {refused, Answer}};
        Error -> Error
    end.

%% Sends the 9-byte hello and, with a secret, answers the challenge; returns
%% the daemon's 9-byte answer.
hello(S, Kind, Secret) ->
    Bit = case Secret of none -> 0; _ -> 16#80 end,
    ok = gen_tcp:send(S, <<(Kind bor Bit), 73:16, 16#07030000:32, 20, 9>>),
    case Secret of
        none -> gen_tcp:recv(S, 9, 5000);
        _ ->
            case gen_tcp:recv(S, 17, 5000) of
                {ok, <<11, Challenge:16/binary>>} ->
                    ok = gen_tcp:send(S, <<12, (client_digest(Secret, Challenge))/binary>>),
                    case gen_tcp:recv(S, 1, 5000) of
                        {ok, <<0>>} -> gen_tcp:recv(S, 9, 5000);
                        {ok, <<Denied>>} -> {error, {access_denied, Denied}};
                        Error -> Error
                    end;
                Other ->
                    {error, {bad_challenge, Other}}
            end
    end.

%% The library's response digest, computed independently of the simulator.
client_digest(Secret, Challenge) ->
    erlang:md5(<<Secret/binary, Challenge/binary>>).

init(Port, Opts) ->
    Fault = maps:get(fault, Opts, none),
    Secret = maps:get(secret, Opts, none),
    {ok, Ctl, _} = connect(Port, 3, Secret),
    {ok, Wrk, _} = connect(Port, 3, Secret),
    send(Ctl, {1, aaa, 0}),
    {ok, {_, Did}} = recv(Ctl),
    send(Wrk, {2, Did, ?FD}),
    send(Ctl, {9, Did, 16#F7}),
    send(Ctl, {10, Did, 16#1C0}),
    Index = case Fault of bad_index -> 2; _ -> 1 end,
    Mask = case maps:get(bulk, Opts, none) of
               none -> 16#3F;
               _ -> (16#3F band bnot 16#4) bor 16#100 bor 16#8000
           end,
    send(Ctl, {3, Did, {130, aaa, Mask, 0, Index}}),
    [send(Ctl, T) || T <- (maps:get(extra_regs, Opts, fun(_) -> [] end))(Did)],
    send(Ctl, {11, Did}),
    {ok, {12, _Sessions}} = recv(Ctl),
    ok = inet:setopts(Ctl, [{packet, 4}, {active, true}]),
    ok = inet:setopts(Wrk, [{packet, 4}, {active, true}]),
    loop(#{ctl => Ctl, wrk => Wrk, fault => Fault, tables => maps:get(tables, Opts, tables()),
           trans => #{}, tid => 0, notify => maps:get(notify, Opts, none),
           bulk => maps:get(bulk, Opts, none)}).

send(S, T) ->
    ok = gen_tcp:send(S, quorz_sim_wire:encode_frame(T)).

recv(S) ->
    {ok, F} = quorz_sim_wire:recv_frame(S, 5000),
    quorz_sim_wire:decode_term(F).

%% Initial tables: users alice and bob, group admin, one rule of each kind.
tables() ->
    #{user => [{<<"alice">>, #{name => <<"alice">>, uid => 1001, gid => 100, info => <<"Alice">>,
                               home => <<"/home/alice">>, shell => <<"/bin/sh">>}},
               {<<"bob">>, #{name => <<"bob">>, uid => 1002, gid => 100, info => <<"Bob">>,
                             home => <<"/home/bob">>, shell => <<"/bin/sh">>}}],
      group => [{<<"admin">>, #{name => <<"admin">>, gid => 100, members => <<"alice bob">>}}],
      cmdrule => [{1, #{index => {12, 1}, context => <<"*">>, command => <<"*">>,
                        group => <<"admin">>, ops => <<"rx">>, action => {28, 0}}}],
      datarule => [{1, #{index => {12, 1}, module => <<"*">>, context => <<"*">>,
                         path => <<"/">>, group => <<"admin">>, ops => <<"crudx">>,
                         action => {28, 2}}}]}.

loop(St = #{ctl := Ctl, wrk := Wrk}) ->
    receive
        {tcp, Sock, Bin} when Sock =:= Ctl; Sock =:= Wrk ->
            {ok, Req} = quorz_sim_wire:decode_term(Bin),
            loop(handle(Req, St));
        {tcp_closed, _} ->
            case maps:get(notify, St) of
                none -> ok;
                Pid -> Pid ! {provider_eof, self()}
            end,
            gen_tcp:close(Ctl),
            gen_tcp:close(Wrk)
    end.

%% After registration the sockets run in {packet, 4} mode: gen_tcp adds the
%% length prefix itself.
reply(Sock, Term, #{fault := wrong_ref}) when element(1, Term) =/= 90 ->
    psend(Sock, setelement(2, Term, element(2, Term) + 1000));
reply(Sock, {28, _, _, _} = Term, #{fault := double_reply}) ->
    psend(Sock, Term),
    psend(Sock, Term);
reply(Sock, {26, _, _, _} = Term, #{fault := early_reload}) ->
    psend(Sock, aaa_reload),
    psend(Sock, Term);
reply(Sock, Term, _St) ->
    psend(Sock, Term).

psend(Sock, Term) ->
    ok = gen_tcp:send(Sock, term_to_binary(Term)).

handle({Op, Ref, Did, _Usid}, St = #{ctl := Ctl}) when Op >= 69, Op =< 75 ->
    reply(Ctl, {90, Ref, Did, ok}, St),
    St;
handle({Op, Ref, Did, _}, St = #{ctl := Ctl}) when Op =:= 40; Op =:= 41 ->
    reply(Ctl, {90, Ref, Did, ok}, St),
    St;
handle({30, Ref, Did, _Th}, St = #{ctl := Ctl}) ->
    reply(Ctl, {30, Ref, Did}, St),
    St;
handle({20, Ref, Did, _, _Db, _Usid, Mode, Th, _Props, _Word}, St = #{ctl := Ctl}) ->
    reply(Ctl, {20, Ref, Did, Th, ?FD}, St),
    Trans = maps:get(trans, St),
    St#{trans := Trans#{Th => #{changed => false, mode => Mode,
                                snapshot => maps:get(tables, St)}}};
handle({27, Ref, Did, Th, _, _, _}, St = #{wrk := Wrk, trans := Trans}) ->
    #{changed := Changed, mode := Mode} = maps:get(Th, Trans),
    case Changed orelse (maps:get(fault, St) =:= reload_on_read andalso Mode =:= 1) of
        true -> psend(Wrk, aaa_reload);
        false -> ok
    end,
    reply(Wrk, {27, Ref, Did, Th}, St),
    St#{trans := maps:remove(Th, Trans)};
handle({25, Ref, Did, Th, _, _, _}, St = #{wrk := Wrk, trans := Trans}) ->
    T = maps:get(Th, Trans),
    reply(Wrk, {25, Ref, Did, Th}, St),
    St#{tables := maps:get(snapshot, T), trans := Trans#{Th := T#{changed := false}}};
handle({Op, Ref, Did, Th, _, _, _}, St = #{wrk := Wrk, ctl := Ctl}) when Op >= 21, Op =< 26 ->
    Sock = case maps:get(fault, St) of reply_on_control -> Ctl; _ -> Wrk end,
    reply(Sock, {Op, Ref, Did, Th}, St),
    St;
handle({28, Ref, Did, Th, aaa, 1, CbOp, _, _, _, Payload}, St) ->
    case maps:get(fault, St) of
        close_early -> exit(normal);
        _ -> ok
    end,
    case maps:get(fault, St) of
        silent_write when CbOp >= 104, CbOp =< 106 -> St;
        _ -> data_reply(Ref, Did, Th, CbOp, Payload, St)
    end.

data_reply(Ref, Did, Th, CbOp, Payload, St = #{wrk := Wrk}) ->
    {Data, St1} = data(CbOp, Payload, St),
    reply(Wrk, case Data of {error, E} -> {28, Ref, Did, error, E}; _ -> {28, Ref, Did, Data} end,
          St1),
    case CbOp of
        C when C >= 104, C =< 106 ->
            Trans = maps:get(trans, St1),
            St1#{trans := Trans#{Th := (maps:get(Th, Trans))#{changed := true}}};
        _ ->
            St1
    end.

%% Data callbacks on the in-memory tables.
data(101, [[ListTag | _], NextArg, _], St) ->
    Table = table_of(ListTag),
    Entries = maps:get(Table, maps:get(tables, St)),
    {Tid, Next, St1} =
        case NextArg of
            {T, N} -> {tid_fault(T, St), N, St};
            N -> {maps:get(tid, St), N, St#{tid := maps:get(tid, St) + 1}}
        end,
    Pos = case Next of -1 -> 0; _ -> Next end,
    case Pos >= length(Entries) of
        true -> {false, St1};
        false ->
            {Key, _} = lists:nth(Pos + 1, Entries),
            {{{Tid, Pos + 1}, {?M:key_term(Table, Key)}}, St1}
    end;
data(109, [[ListTag | _], NextArg, _], #{bulk := Per} = St) ->
    %% Per objects from the position on, the list's end as a last false
    Table = table_of(ListTag),
    Entries = maps:get(Table, maps:get(tables, St)),
    Pos = case NextArg of {_, -1} -> 0; {_, N} -> N; -1 -> 0; N -> N end,
    Batch = lists:sublist(Entries, Pos + 1, Per),
    Objects = [{{0, Pos + I}, object(Table, Fields)}
               || {I, {_, Fields}} <- lists:zip(lists:seq(1, length(Batch)), Batch)],
    case {Objects, Pos + length(Batch) >= length(Entries)} of
        {[], _} -> {false, St};
        {_, true} -> {{Objects ++ [false], 0}, St};
        {_, false} -> {{Objects, 0}, St}
    end;
data(116, [[ListTag | _], {Type, {Key}}, _], St) ->
    Table = table_of(ListTag),
    Entries = maps:get(Table, maps:get(tables, St)),
    Indexed = lists:zip(lists:seq(1, length(Entries)), Entries),
    case [{I, K} || {I, {K, _}} <- Indexed, K > key(Key) orelse (Type =/= 0 andalso K =:= key(Key))] of
        [] -> {false, St};
        [{I, K} | _] -> {{{0, I}, {?M:key_term(Table, K)}}, St}
    end;
data(102, [[LeafTag, {Key}, ListTag | _]], St) ->
    Table = table_of(ListTag),
    case lists:keyfind(key(Key), 1, maps:get(Table, maps:get(tables, St))) of
        false -> {not_found, St};
        {_, Fields} ->
            Leaf = leaf_of(Table, LeafTag),
            V = maps:get(Leaf, Fields),
            {case {maps:get(fault, St), Leaf} of
                 {wrong_uid, uid} -> V + 1;
                 {uid_as_binary, uid} -> integer_to_binary(V);
                 _ -> V
             end, St}
    end;
data(104, [[LeafTag, {Key}, ListTag | _], Value], St) ->
    Table = table_of(ListTag),
    Tables = maps:get(tables, St),
    case lists:keyfind(key(Key), 1, maps:get(Table, Tables)) of
        false ->
            {{error, {application, undefined, <<"no such user found">>}}, St};
        {K, Fields} ->
            New = lists:keyreplace(K, 1, maps:get(Table, Tables),
                                   {K, Fields#{leaf_of(Table, LeafTag) => Value}}),
            {0, St#{tables := Tables#{Table := New}}}
    end;
data(105, [[{Key}, ListTag | _]], St) ->
    Table = table_of(ListTag),
    Tables = maps:get(tables, St),
    Fields = maps:from_list([{L, default(Kind)} || {L, _, Kind} <- maps:get(leaves, ?M:table(Table))]),
    KeyLeaf = maps:get(key, ?M:table(Table)),
    Entry = {key(Key), Fields#{KeyLeaf => Key}},
    {0, St#{tables := Tables#{Table := maps:get(Table, Tables) ++ [Entry]}}};
data(106, [[{Key}, ListTag | _]], St) ->
    Table = table_of(ListTag),
    Tables = maps:get(tables, St),
    {0, St#{tables := Tables#{Table := lists:keydelete(key(Key), 1, maps:get(Table, Tables))}}};
data(107, _, St) ->
    {not_found, St};
data(_CbOp, _Payload, St) ->
    {{error, {application, undefined, <<"unexpected request">>}}, St}.

%% An entry's values in the order of the table's leaves.
object(Table, Fields) ->
    [maps:get(L, Fields) || {L, _, _} <- maps:get(leaves, ?M:table(Table))].

tid_fault(T, #{fault := tid_changes}) -> T + 1;
tid_fault(T, _) -> T.

default(string) -> <<>>;
default(ops) -> <<"r">>;
default(uint32) -> {12, 0};
default(action) -> {28, 0};
default(_) -> 0.

key({12, N}) -> N;
key(B) -> B.

table_of(ListTag) ->
    [T] = [T || T <- ?M:tables(), maps:get(list, ?M:table(T)) =:= ListTag],
    T.

leaf_of(Table, Tag) ->
    {L, Tag, _} = lists:keyfind(Tag, 2, maps:get(leaves, ?M:table(Table))),
    L.
