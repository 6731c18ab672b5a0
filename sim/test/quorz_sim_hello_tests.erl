%% The daemon side of the connection handshake against a tiny client that
%% plays the library's part.
-module(quorz_sim_hello_tests).

-include_lib("eunit/include/eunit.hrl").

-import(quorz_sim_test_util, [pair/0]).

hello(Kind, Proto, Depth, KeyLen) ->
    <<Kind, Proto:16, 16#07030000:32, Depth, KeyLen>>.

%% The answer to each kind of hello: accepted with the daemon's version and
%% dimensions, or refused with the status that names the reason.
answer_test_() ->
    Cases = [{hello(3, 73, 20, 9), <<0, 73:16, 16#07030000:32, 20, 9>>},
             {hello(7, 73, 30, 12), <<0, 73:16, 16#07030000:32, 20, 9>>},
             {hello(17 bor 16#80, 73, 20, 9), <<0, 73:16, 16#07030000:32, 20, 9>>},
             {hello(3, 72, 20, 9), <<1, 73:16, 16#07030000:32, 20, 9>>},
             {hello(3, 73, 19, 9), <<2, 73:16, 16#07030000:32, 20, 9>>},
             {hello(3, 73, 20, 8), <<2, 73:16, 16#07030000:32, 20, 9>>},
             {hello(5, 73, 20, 9), <<3, 73:16, 16#07030000:32, 20, 9>>}],
    [?_assertEqual(Want, quorz_sim_hello:answer(quorz_sim_hello:parse_hello(H), accept))
     || {H, Want} <- Cases].

%% Runs the daemon side in a helper process; returns its result.
serve_async(S, Opts) ->
    Me = self(),
    spawn(fun() -> Me ! {served, quorz_sim_hello:accept(S, Opts, 2000)} end).

served() ->
    receive {served, R} -> R after 5000 -> timeout end.

plain_handshake_test() ->
    {S, C} = pair(),
    serve_async(S, #{secret => none}),
    ok = gen_tcp:send(C, hello(3, 73, 20, 9)),
    ?assertEqual({ok, <<0, 73:16, 16#07030000:32, 20, 9>>}, gen_tcp:recv(C, 9, 2000)),
    ?assertMatch({ok, #{kind := 3, secret := false, proto := 73, maxdepth := 20}}, served()),
    gen_tcp:close(C),
    gen_tcp:close(S).

refused_handshake_test() ->
    {S, C} = pair(),
    serve_async(S, #{secret => none}),
    ok = gen_tcp:send(C, hello(3, 73, 10, 9)),
    ?assertEqual({ok, <<2, 73:16, 16#07030000:32, 20, 9>>}, gen_tcp:recv(C, 9, 2000)),
    ?assertEqual({error, {refused, 2}}, served()),
    gen_tcp:close(C),
    gen_tcp:close(S).

%% The challenge: the right digest is granted and followed by the answer; a
%% wrong digest or a response not introduced by 12 is denied without answer.
challenge_test_() ->
    Secret = <<"abc\n">>,
    Right = fun(Ch) -> <<12, (erlang:md5(<<"abc\n", Ch/binary>>))/binary>> end,
    NoNewline = fun(Ch) -> <<12, (erlang:md5(<<"abc", Ch/binary>>))/binary>> end,
    BadByte = fun(Ch) -> <<13, (erlang:md5(<<"abc\n", Ch/binary>>))/binary>> end,
    [?_test(challenge(Secret, Right, granted)),
     ?_test(challenge(Secret, NoNewline, denied)),
     ?_test(challenge(Secret, BadByte, denied))].

challenge(Secret, Respond, Outcome) ->
    {S, C} = pair(),
    serve_async(S, #{secret => Secret}),
    ok = gen_tcp:send(C, hello(3 bor 16#80, 73, 20, 9)),
    {ok, <<11, Ch:16/binary>>} = gen_tcp:recv(C, 17, 2000),
    ok = gen_tcp:send(C, Respond(Ch)),
    case Outcome of
        granted ->
            ?assertEqual({ok, <<0>>}, gen_tcp:recv(C, 1, 2000)),
            ?assertEqual({ok, <<0, 73:16, 16#07030000:32, 20, 9>>}, gen_tcp:recv(C, 9, 2000)),
            ?assertMatch({ok, #{secret := true}}, served());
        denied ->
            ?assertEqual({ok, <<1>>}, gen_tcp:recv(C, 1, 2000)),
            ?assertMatch({error, _}, served()),
            gen_tcp:close(S),
            ?assertEqual({error, closed}, gen_tcp:recv(C, 1, 2000))
    end,
    gen_tcp:close(C),
    gen_tcp:close(S).

%% Two fresh challenges differ (they are random, not a constant).
challenges_differ_test() ->
    Get = fun() ->
                  {S, C} = pair(),
                  serve_async(S, #{secret => <<"k">>}),
                  ok = gen_tcp:send(C, hello(7 bor 16#80, 73, 20, 9)),
                  {ok, <<11, Ch:16/binary>>} = gen_tcp:recv(C, 17, 2000),
                  gen_tcp:close(C),
                  served(),
                  gen_tcp:close(S),
                  Ch
          end,
    ?assertNotEqual(Get(), Get()).

%% A library and daemon that disagree about the secret are reported.
secret_mismatch_test_() ->
    [?_test(begin
                {S, C} = pair(),
                serve_async(S, #{secret => SimSecret}),
                ok = gen_tcp:send(C, hello(Kind, 73, 20, 9)),
                ?assertEqual({error, Reason}, served()),
                gen_tcp:close(C),
                gen_tcp:close(S)
            end)
     || {SimSecret, Kind, Reason} <- [{none, 3 bor 16#80, access_bit_without_secret},
                                      {<<"s">>, 3, no_access_bit_but_secret_configured}]].

%% The digest covers the secret up to its first NUL and at most 1007 bytes.
digest_test_() ->
    Ch = list_to_binary(lists:seq(1, 16)),
    Long = binary:copy(<<"x">>, 1100),
    [?_assertEqual(erlang:md5(<<"ab", Ch/binary>>), quorz_sim_hello:digest(<<"ab", 0, "cd">>, Ch)),
     ?_assertEqual(erlang:md5(<<(binary:part(Long, 0, 1007))/binary, Ch/binary>>),
                   quorz_sim_hello:digest(Long, Ch)),
     ?_assertEqual(erlang:md5(<<"abc\n", Ch/binary>>), quorz_sim_hello:digest(<<"abc\n">>, Ch))].

%% The secret file and the two variables.
secret_env_test() ->
    Dir = filename:join(["/tmp", "quorz_sim_hello_" ++ os:getpid()]),
    ok = filelib:ensure_dir(filename:join(Dir, "x")),
    First = filename:join(Dir, "first"),
    Second = filename:join(Dir, "second"),
    Empty = filename:join(Dir, "empty"),
    Big = filename:join(Dir, "big"),
    ok = file:write_file(First, <<"one\n">>),
    ok = file:write_file(Second, <<"two">>),
    ok = file:write_file(Empty, <<>>),
    ok = file:write_file(Big, binary:copy(<<"y">>, 2000)),
    Saved = [{V, os:getenv(V)} || V <- ["QUORZ_IPC_ACCESS_FILE", "ZNT_IPC_ACCESS_FILE"]],
    try
        os:unsetenv("QUORZ_IPC_ACCESS_FILE"),
        os:unsetenv("ZNT_IPC_ACCESS_FILE"),
        ?assertEqual(none, quorz_sim_hello:secret_from_env()),
        os:putenv("ZNT_IPC_ACCESS_FILE", Second),
        ?assertEqual({ok, <<"two">>}, quorz_sim_hello:secret_from_env()),
        os:putenv("QUORZ_IPC_ACCESS_FILE", First),
        ?assertEqual({ok, <<"one\n">>}, quorz_sim_hello:secret_from_env()),
        os:putenv("QUORZ_IPC_ACCESS_FILE", Empty),
        ?assertEqual(none, quorz_sim_hello:secret_from_env()),
        os:putenv("QUORZ_IPC_ACCESS_FILE", filename:join(Dir, "missing")),
        ?assertMatch({error, _}, quorz_sim_hello:secret_from_env()),
        {ok, BigSecret} = quorz_sim_hello:secret_from_file(Big),
        ?assertEqual(1023, byte_size(BigSecret))
    after
        lists:foreach(fun({V, false}) -> os:unsetenv(V); ({V, Val}) -> os:putenv(V, Val) end,
                      Saved),
        [file:delete(F) || F <- [First, Second, Empty, Big]],
        file:del_dir(Dir)
    end.
