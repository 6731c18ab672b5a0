%% Frames on a daemon socket after the connection handshake: a 4-byte
%% big-endian length followed by that many bytes. Every term the peer sends is
%% decoded with the VM's own codec (binary_to_term), which rejects any byte
%% sequence that is not one well-formed external-format term; the frame must
%% hold exactly that term and nothing more.
-module(quorz_sim_wire).

-export([recv_frame/2, recv_term/2, send_term/2, send_op_reply/3,
         send_op_error/4, decode_term/1, encode_frame/1]).

%% Largest frame the simulator accepts; anything bigger is a corrupt length.
-define(MAX_FRAME, 64 * 1024 * 1024).

%% Reads one frame and returns its payload. An empty frame, a length above the
%% limit, a short read or a closed socket give {error, Reason}.
recv_frame(Sock, Timeout) ->
    case gen_tcp:recv(Sock, 4, Timeout) of
        {ok, <<0:32>>} ->
            {error, empty_frame};
        {ok, <<L:32>>} when L > ?MAX_FRAME ->
            {error, {frame_too_long, L}};
        {ok, <<L:32>>} ->
            case gen_tcp:recv(Sock, L, Timeout) of
                {ok, Payload} -> {ok, Payload};
                {error, Reason} -> {error, Reason}
            end;
        {error, Reason} ->
            {error, Reason}
    end.

%% Reads one plain-term frame and decodes it; see decode_term/1.
recv_term(Sock, Timeout) ->
    case recv_frame(Sock, Timeout) of
        {ok, Payload} -> decode_term(Payload);
        Error -> Error
    end.

%% Decodes a frame payload as exactly one external-format term.
decode_term(<<131, _/binary>> = Bin) ->
    try binary_to_term(Bin, [used]) of
        {Term, Used} when Used =:= byte_size(Bin) -> {ok, Term};
        {_Term, Used} -> {error, {trailing_bytes, byte_size(Bin) - Used}}
    catch
        error:badarg -> {error, {undecodable_term, Bin}}
    end;
decode_term(Bin) ->
    {error, {bad_version_byte, Bin}}.

%% The bytes of a plain-term frame.
encode_frame(Term) ->
    Bin = term_to_binary(Term),
    [<<(byte_size(Bin)):32>>, Bin].

%% Sends one plain-term frame.
send_term(Sock, Term) ->
    gen_tcp:send(Sock, encode_frame(Term)).

%% Sends an operation-based success reply: the operation word alone, or the
%% word followed by a term.
send_op_reply(Sock, Op, none) ->
    gen_tcp:send(Sock, <<4:32, Op:32>>);
send_op_reply(Sock, Op, Term) ->
    Bin = term_to_binary(Term),
    gen_tcp:send(Sock, [<<(4 + byte_size(Bin)):32, Op:32>>, Bin]).

%% Sends an operation-based error reply: the word with bit 31 set and the
%% error code, followed by the error text when one is given.
send_op_error(Sock, Op, Code, none) ->
    gen_tcp:send(Sock, <<8:32, (Op bor 16#80000000):32, Code:32>>);
send_op_error(Sock, Op, Code, Text) ->
    Bin = term_to_binary(iolist_to_binary(Text)),
    gen_tcp:send(Sock, [<<(8 + byte_size(Bin)):32, (Op bor 16#80000000):32, Code:32>>, Bin]).
