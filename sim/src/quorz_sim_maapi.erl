%% The management socket (kind 7): operation-based requests answered by the
%% simulated daemon. The schema loading operations are served; any other
%% operation gets an error reply so that the client is not left waiting.
-module(quorz_sim_maapi).

-export([serve/3, handle/2]).

-define(MAAPI_LOAD_HASH_DB, 231).
-define(MAAPI_LOAD_ALL_NS, 232).
-define(MAAPI_LOAD_NS_LIST, 253).
-define(MAAPI_LOAD_MNS_MAPS, 264).
-define(SCHEMA_OP(Op), (Op =:= ?MAAPI_LOAD_HASH_DB orelse Op =:= ?MAAPI_LOAD_ALL_NS orelse
                       Op =:= ?MAAPI_LOAD_NS_LIST orelse Op =:= ?MAAPI_LOAD_MNS_MAPS)).
%% Error code sent for operations the simulator does not implement.
-define(ERR_NOT_IMPLEMENTED, 21).

%% Serves requests on Sock until the client closes it. Protocol faults are
%% reported to Daemon as {sim_error, Text} and end the connection. With
%% Opts mgmt => true (the daemon mode) the management operations are served
%% too (quorz_sim_mgmt); otherwise only schema loading.
serve(Sock, Daemon, Opts) ->
    %% A cursor's step builds and sends thousands of objects: a heap that
    %% starts at 2 MB spares the connection most of its collections.
    process_flag(min_heap_size, 256 * 1024),
    serve(Sock, Daemon, Opts, case maps:get(mgmt, Opts, false) of
                                  true -> quorz_sim_mgmt:new_state();
                                  false -> none
                              end).

serve(Sock, Daemon, Opts, Mgmt) ->
    Timeout = maps:get(maapi_timeout, Opts, infinity),
    case quorz_sim_wire:recv_frame(Sock, Timeout) of
        {ok, <<W:32, _/binary>> = Frame} when Mgmt =/= none, not ?SCHEMA_OP(W band 16#7FFFFFFF) ->
            case mgmt(Frame, Mgmt) of
                {ok, Reply, Mgmt1} ->
                    send(Sock, Reply),
                    serve(Sock, Daemon, Opts, Mgmt1);
                {error, Text} ->
                    quorz_sim_log:line("FAIL management socket: ~s", [Text]),
                    quorz_sim_mgmt:close(Mgmt),
                    gen_tcp:close(Sock)
            end;
        {ok, Frame} ->
            case handle(Frame, fun(Msg) -> send(Sock, Msg) end) of
                ok ->
                    serve(Sock, Daemon, Opts, Mgmt);
                {error, Text} ->
                    Daemon ! {sim_error, Text},
                    gen_tcp:close(Sock)
            end;
        {error, closed} ->
            quorz_sim_log:detail("MAAPI socket closed by the client"),
            Mgmt =/= none andalso quorz_sim_mgmt:close(Mgmt),
            gen_tcp:close(Sock);
        {error, Reason} ->
            Mgmt =/= none andalso quorz_sim_mgmt:close(Mgmt),
            Daemon ! {sim_error, io_lib:format("management socket: ~p", [Reason])},
            gen_tcp:close(Sock)
    end.

%% One management request: the operation word, the handle when the
%% operation takes one, and the argument term (none when absent). Paths
%% travel with the relative flag of the operation word.
mgmt(<<W:32, Rest/binary>>, St) ->
    Op = W band 16#7FFFFFFF,
    Rel = W bsr 31 =:= 1,
    case lists:keyfind(Op, 1, quorz_sim_mgmt:ops()) of
        false ->
            quorz_sim_log:line("UNSUPPORTED maapi op ~b", [Op]),
            {ok, {error, Op, ?ERR_NOT_IMPLEMENTED, "operation not simulated"}, St};
        {Op, Name, TakesHandle, TakesPath, _} ->
            case split_handle(TakesHandle, Rest) of
                {ok, Th, TermBin} ->
                    case arg(TermBin) of
                        {ok, Arg} ->
                            Arg1 = with_path(TakesPath, Rel, Arg),
                            R = quorz_sim_mgmt:handle(Op, Th, Arg1, St),
                            log_mgmt(Name, Arg1, R),
                            case R of
                                {reply, Term, St1} -> {ok, {reply, Op, Term}, St1};
                                {error, Code, Text, St1} -> {ok, {error, Op, Code, Text}, St1}
                            end;
                        {error, Why} ->
                            {error, io_lib:format("~s: undecodable argument ~p", [Name, Why])}
                    end;
                error ->
                    {error, io_lib:format("~s without its transaction handle", [Name])}
            end
    end.

split_handle(true, <<Th:32/signed, Rest/binary>>) -> {ok, Th, Rest};
split_handle(true, _) -> error;
split_handle(false, Rest) -> {ok, -1, Rest}.

arg(<<>>) -> {ok, none};
arg(Bin) -> quorz_sim_wire:decode_term(Bin).

with_path(true, Rel, Arg) -> {Rel, Arg};
with_path({elem, N}, Rel, Arg) when is_tuple(Arg), tuple_size(Arg) >= N ->
    setelement(N, Arg, {Rel, element(N, Arg)});
with_path(maybe, _Rel, none) -> none;
with_path(maybe, Rel, Arg) -> {Rel, Arg};
with_path(_, _Rel, Arg) -> Arg.

log_mgmt(Name, Arg, {reply, Reply, _}) ->
    case quorz_sim_log:quiet() of
        true -> ok;
        false -> quorz_sim_log:line("MAAPI ~s ~s -> ~s", [Name, brief(Arg), brief(Reply)])
    end;
log_mgmt(Name, Arg, {error, Code, Text, _}) ->
    quorz_sim_log:line("MAAPI ~s ~s -> error ~b: ~s", [Name, brief(Arg), Code, Text]).

%% A term cut short: formatting is bounded by depth first, so that a reply
%% of many thousand objects costs no more than a small one.
brief(T) ->
    S = lists:flatten(io_lib:format("~0P", [T, 12])),
    case length(S) > 200 of
        true -> lists:sublist(S, 200) ++ "...";
        false -> S
    end.

send(Sock, {term, T}) -> quorz_sim_wire:send_term(Sock, T);
send(Sock, {terms, Ts}) -> gen_tcp:send(Sock, [quorz_sim_wire:encode_frame(T) || T <- Ts]);
send(Sock, {reply, Op, T}) -> quorz_sim_wire:send_op_reply(Sock, Op, T);
send(Sock, {error, Op, Code, Text}) -> quorz_sim_wire:send_op_error(Sock, Op, Code, Text).

%% Handles one request frame; Send is called with {terms, Ts} for a stream
%% (the terms in one write) or {error, Op, Code, Text} for an error reply. Returns ok or
%% {error, Text} when the request is malformed.
handle(<<W:32, Rest/binary>>, Send) ->
    Op = W band 16#7FFFFFFF,
    case Op of
        ?MAAPI_LOAD_ALL_NS -> stream(Op, "MAAPI_LOAD_ALL_NS", Rest, no_term, Send);
        ?MAAPI_LOAD_MNS_MAPS -> stream(Op, "MAAPI_LOAD_MNS_MAPS", Rest, no_term, Send);
        ?MAAPI_LOAD_HASH_DB -> stream(Op, "MAAPI_LOAD_HASH_DB", Rest, no_term, Send);
        ?MAAPI_LOAD_NS_LIST -> stream(Op, "MAAPI_LOAD_NS_LIST", Rest, term, Send);
        _ ->
            quorz_sim_log:line("UNSUPPORTED maapi op ~b (~b argument bytes)", [Op, byte_size(Rest)]),
            Send({error, Op, ?ERR_NOT_IMPLEMENTED, "operation not simulated"}),
            ok
    end;
handle(Short, _Send) ->
    {error, io_lib:format("management request shorter than an operation word: ~p", [Short])}.

stream(_Op, Name, <<>>, term, _Send) ->
    {error, Name ++ " without its argument term"};
stream(_Op, Name, Rest, no_term, _Send) when Rest =/= <<>> ->
    {error, io_lib:format("~s carries ~b unexpected bytes", [Name, byte_size(Rest)])};
stream(Op, Name, Rest, Kind, Send) ->
    case arg(Rest, Kind) of
        {ok, Arg} ->
            case terms(Op, Arg) of
                {ok, Terms} ->
                    quorz_sim_log:detail("GOT ~s -> ~b stream terms", [Name, length(Terms)]),
                    Send({terms, Terms}),
                    ok;
                {error, Text} ->
                    {error, Text}
            end;
        {error, Reason} ->
            {error, io_lib:format("~s: argument ~p", [Name, Reason])}
    end.

arg(<<>>, no_term) -> {ok, none};
arg(Bin, term) -> quorz_sim_wire:decode_term(Bin).

terms(?MAAPI_LOAD_ALL_NS, none) -> {ok, quorz_sim_schema:namespace_stream()};
terms(?MAAPI_LOAD_MNS_MAPS, none) -> {ok, quorz_sim_schema:mount_map_stream()};
terms(?MAAPI_LOAD_HASH_DB, none) -> {ok, quorz_sim_schema:name_stream()};
terms(?MAAPI_LOAD_NS_LIST, {Flags, Pairs} = Arg) when is_integer(Flags), is_list(Pairs) ->
    case lists:all(fun valid_ns_pair/1, Pairs) of
        true -> {ok, quorz_sim_schema:namespace_stream(Arg)};
        false -> {error, io_lib:format("MAAPI_LOAD_NS_LIST: bad namespace list ~p", [Pairs])}
    end;
terms(?MAAPI_LOAD_NS_LIST, Other) ->
    {error, io_lib:format("MAAPI_LOAD_NS_LIST: bad argument ~p", [Other])}.

valid_ns_pair({Hash, Num}) -> is_integer(Hash) andalso Hash >= 0 andalso is_integer(Num);
valid_ns_pair(_) -> false.
