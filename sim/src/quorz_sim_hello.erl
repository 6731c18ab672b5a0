%% The daemon's side of the connection handshake: the 9-byte hello from the
%% library, the MD5 access challenge when a shared secret is configured, and
%% the 9-byte answer.
-module(quorz_sim_hello).

-export([accept/3, parse_hello/1, answer/2, secret_from_env/0, secret_from_file/1,
         digest/2]).

-define(PROTO_VSN, 73).
-define(DAEMON_VSN, 16#07030000).
-define(MAXDEPTH, 20).
-define(MAXKEYLEN, 9).

%% Runs the handshake on a freshly accepted socket. Opts may hold
%% secret => none | Bytes (the access secret) and answer => accept |
%% {status, N, Proto, MaxDepth, MaxKeyLen} (a forced refusal, for tests).
%% Returns {ok, #{kind, secret, proto, api, maxdepth, maxkeylen}} once the
%% library was accepted, or {error, Reason}; on error the socket is left to
%% the caller to close.
accept(Sock, Opts, Timeout) ->
    case gen_tcp:recv(Sock, 9, Timeout) of
        {ok, Bytes} ->
            Hello = parse_hello(Bytes),
            case access(Sock, Hello, maps:get(secret, Opts, none), Timeout) of
                ok -> finish(Sock, Hello, maps:get(answer, Opts, accept));
                Error -> Error
            end;
        {error, Reason} ->
            {error, {hello, Reason}}
    end.

%% Splits the 9 hello bytes into their fields.
parse_hello(<<K, Proto:16, Api:32, Depth, KeyLen>>) ->
    #{kind => K band 16#7F, secret => K band 16#80 =/= 0, proto => Proto, api => Api,
      maxdepth => Depth, maxkeylen => KeyLen}.

%% The challenge is run exactly when the library announced a secret; a
%% library and simulator that disagree about having one is a set-up fault.
access(_Sock, #{secret := false}, none, _Timeout) ->
    ok;
access(_Sock, #{secret := true}, none, _Timeout) ->
    {error, access_bit_without_secret};
access(_Sock, #{secret := false}, _Secret, _Timeout) ->
    {error, no_access_bit_but_secret_configured};
access(Sock, #{secret := true}, Secret, Timeout) ->
    Challenge = crypto:strong_rand_bytes(16),
    ok = gen_tcp:send(Sock, <<11, Challenge/binary>>),
    case gen_tcp:recv(Sock, 17, Timeout) of
        {ok, <<12, Got:16/binary>>} ->
            case digest(Secret, Challenge) of
                Got ->
                    gen_tcp:send(Sock, <<0>>);
                _ ->
                    gen_tcp:send(Sock, <<1>>),
                    {error, access_denied}
            end;
        {ok, Other} ->
            gen_tcp:send(Sock, <<1>>),
            {error, {bad_access_response, Other}};
        {error, Reason} ->
            {error, {access_response, Reason}}
    end.

%% The expected response digest: MD5 over the secret up to its first NUL byte
%% and at most 1007 bytes, followed by the 16 challenge bytes.
digest(Secret, Challenge) ->
    [Text | _] = binary:split(Secret, <<0>>),
    Used = binary:part(Text, 0, min(byte_size(Text), 1007)),
    crypto:hash(md5, <<Used/binary, Challenge/binary>>).

finish(Sock, Hello, Answer) ->
    Bytes = answer(Hello, Answer),
    ok = gen_tcp:send(Sock, Bytes),
    case Bytes of
        <<0, _/binary>> -> {ok, Hello};
        <<Status, _/binary>> -> {error, {refused, Status}}
    end.

%% The 9-byte answer for a hello: status 3 (invalid) for an unknown socket
%% kind, status 1 when the protocol version differs,
%% status 2 when the library's keypath dimensions are smaller than the
%% daemon's, else status 0 with the daemon's version and dimensions.
answer(_Hello, {status, S, Proto, Depth, KeyLen}) ->
    <<S, Proto:16, ?DAEMON_VSN:32, Depth, KeyLen>>;
answer(#{kind := K}, accept) when K =/= 3, K =/= 7, K =/= 8, K =/= 11, K =/= 17 ->
    <<3, ?PROTO_VSN:16, ?DAEMON_VSN:32, ?MAXDEPTH, ?MAXKEYLEN>>;
answer(#{proto := P}, accept) when P =/= ?PROTO_VSN ->
    <<1, ?PROTO_VSN:16, ?DAEMON_VSN:32, ?MAXDEPTH, ?MAXKEYLEN>>;
answer(#{maxdepth := D, maxkeylen := K}, accept) when D < ?MAXDEPTH; K < ?MAXKEYLEN ->
    <<2, ?PROTO_VSN:16, ?DAEMON_VSN:32, ?MAXDEPTH, ?MAXKEYLEN>>;
answer(_Hello, accept) ->
    <<0, ?PROTO_VSN:16, ?DAEMON_VSN:32, ?MAXDEPTH, ?MAXKEYLEN>>.

%% The access secret named by QUORZ_IPC_ACCESS_FILE, else ZNT_IPC_ACCESS_FILE:
%% none when neither is set, {ok, Bytes} or {error, Text}.
secret_from_env() ->
    case os:getenv("QUORZ_IPC_ACCESS_FILE") of
        false ->
            case os:getenv("ZNT_IPC_ACCESS_FILE") of
                false -> none;
                Path -> secret_from_file(Path)
            end;
        Path ->
            secret_from_file(Path)
    end.

%% The secret held in a file: its whole content, at most 1023 bytes (what the
%% library reads). An empty file gives none: the library then connects
%% without announcing a secret.
secret_from_file(Path) ->
    case file:read_file(Path) of
        {ok, <<>>} -> none;
        {ok, Bin} -> {ok, binary:part(Bin, 0, min(byte_size(Bin), 1023))};
        {error, Reason} -> {error, io_lib:format("Failed to open ~s: ~p", [Path, Reason])}
    end.
