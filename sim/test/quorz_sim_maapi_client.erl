%% A management client for the tests, written from the wire forms the
%% library uses: the 9-byte hello of socket kind 7, then one frame per
%% request (operation word with the relative-path bit, the transaction
%% handle when there is one, the argument term) and one reply frame (the
%% operation word alone or with a term, or the word with bit 31 and an error
%% code, optionally followed by the error text).
-module(quorz_sim_maapi_client).

-export([connect/1, req/3, req/4, req/5, session/2, trans/3]).

connect(Port) ->
    {ok, S} = gen_tcp:connect({127, 0, 0, 1}, Port, [binary, {active, false}, {packet, raw}]),
    ok = gen_tcp:send(S, <<7, 73:16, 16#07030000:32, 20, 9>>),
    {ok, <<0, _:8/binary>>} = gen_tcp:recv(S, 9, 5000),
    S.

req(S, Op, Arg) -> req(S, Op, -1, Arg, false).
req(S, Op, Th, Arg) -> req(S, Op, Th, Arg, false).

%% {ok, Term | none} or {error, Code, Text}.
req(S, Op, Th, Arg, Rel) ->
    Word = case Rel of true -> Op bor 16#80000000; false -> Op end,
    Handle = case Th of -1 -> <<>>; _ -> <<Th:32/signed>> end,
    Body = case Arg of none -> <<>>; _ -> term_to_binary(Arg) end,
    Msg = <<Word:32, Handle/binary, Body/binary>>,
    ok = gen_tcp:send(S, [<<(byte_size(Msg)):32>>, Msg]),
    {ok, <<L:32>>} = gen_tcp:recv(S, 4, 10000),
    {ok, Reply} = gen_tcp:recv(S, L, 10000),
    Err = Op bor 16#80000000,
    case Reply of
        <<Op:32>> -> {ok, none};
        <<Op:32, T/binary>> -> {ok, binary_to_term(T)};
        <<Err:32, Code:32>> -> {error, Code, <<>>};
        <<Err:32, Code:32, T/binary>> -> {error, Code, binary_to_term(T)}
    end.

%% A user session (request 100) for User.
session(S, User) ->
    {ok, none} = req(S, 100, {list_to_binary(User), {{127, 0, 0, 1}, 2000}, cli, 1, false, [],
                              undefined}),
    ok.

%% A transaction on running: Mode 1 read, 2 read-write. Returns the handle.
trans(S, Mode, Usid) ->
    {ok, Th} = req(S, 140, {2, Mode, Usid, 0, 0, undefined}),
    Th.
