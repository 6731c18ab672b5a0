%% Frames and term decoding of the simulated daemon, over real loopback
%% sockets.
-module(quorz_sim_wire_tests).

-include_lib("eunit/include/eunit.hrl").

-import(quorz_sim_test_util, [pair/0]).

%% Payloads that are not exactly one external-format term are refused.
decode_term_test_() ->
    Good = term_to_binary({28, 1, 7, <<"x">>}),
    [?_assertEqual({ok, {28, 1, 7, <<"x">>}}, quorz_sim_wire:decode_term(Good)),
     ?_assertMatch({error, {trailing_bytes, 2}}, quorz_sim_wire:decode_term(<<Good/binary, 0, 0>>)),
     ?_assertMatch({error, {bad_version_byte, _}},
                   quorz_sim_wire:decode_term(<<130, (binary:part(Good, 1, byte_size(Good) - 1))/binary>>)),
     ?_assertMatch({error, {undecodable_term, _}},
                   quorz_sim_wire:decode_term(binary:part(Good, 0, byte_size(Good) - 1))),
     ?_assertMatch({error, {undecodable_term, _}}, quorz_sim_wire:decode_term(<<131, 255, 1>>)),
     ?_assertMatch({error, {bad_version_byte, <<>>}}, quorz_sim_wire:decode_term(<<>>))].

%% A frame written in small pieces is read whole; two frames in one write are
%% read one at a time.
split_and_joined_frames_test() ->
    {S, C} = pair(),
    [Hdr, Body] = quorz_sim_wire:encode_frame({1, aaa, 0}),
    Bytes = iolist_to_binary([Hdr, Body]),
    lists:foreach(fun(B) -> ok = gen_tcp:send(C, [B]), timer:sleep(5) end,
                  [binary:part(Bytes, I, 1) || I <- lists:seq(0, byte_size(Bytes) - 1)]),
    ?assertEqual({ok, {1, aaa, 0}}, quorz_sim_wire:recv_term(S, 1000)),
    ok = gen_tcp:send(C, [quorz_sim_wire:encode_frame({11, 7}), quorz_sim_wire:encode_frame(eof)]),
    ?assertEqual({ok, {11, 7}}, quorz_sim_wire:recv_term(S, 1000)),
    ?assertEqual({ok, eof}, quorz_sim_wire:recv_term(S, 1000)),
    gen_tcp:close(C),
    ?assertEqual({error, closed}, quorz_sim_wire:recv_frame(S, 1000)),
    gen_tcp:close(S).

%% Length fields that cannot start a real frame, and frames cut short.
bad_frames_test_() ->
    Cases = [{<<0:32>>, {error, empty_frame}},
             {<<16#7FFFFFFF:32>>, {error, {frame_too_long, 16#7FFFFFFF}}},
             {<<10:32, 131, 97>>, {error, closed}},
             {<<0, 0>>, {error, closed}}],
    [?_test(begin
                {S, C} = pair(),
                ok = gen_tcp:send(C, Bytes),
                gen_tcp:close(C),
                ?assertEqual(Want, quorz_sim_wire:recv_frame(S, 1000)),
                gen_tcp:close(S)
            end)
     || {Bytes, Want} <- Cases].

%% Operation-based replies as the client reads them.
op_replies_test() ->
    {S, C} = pair(),
    ok = quorz_sim_wire:send_op_reply(S, 166, none),
    ok = quorz_sim_wire:send_op_reply(S, 166, 42),
    ok = quorz_sim_wire:send_op_error(S, 167, 21, none),
    ok = quorz_sim_wire:send_op_error(S, 167, 21, "not here"),
    Fortytwo = term_to_binary(42),
    Text = term_to_binary(<<"not here">>),
    ?assertEqual({ok, <<4:32, 166:32>>}, gen_tcp:recv(C, 8, 1000)),
    ?assertEqual({ok, <<(4 + byte_size(Fortytwo)):32, 166:32, Fortytwo/binary>>},
                 gen_tcp:recv(C, 8 + byte_size(Fortytwo), 1000)),
    ?assertEqual({ok, <<8:32, 1:1, 167:31, 21:32>>}, gen_tcp:recv(C, 12, 1000)),
    ?assertEqual({ok, <<(8 + byte_size(Text)):32, 1:1, 167:31, 21:32, Text/binary>>},
                 gen_tcp:recv(C, 12 + byte_size(Text), 1000)),
    gen_tcp:close(C),
    gen_tcp:close(S).
