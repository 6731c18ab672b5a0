%% Arguments of the wrong shape give badarg; well-shaped states with any
%% values tokenize without harm to the VM.
-module(tokenize_badarg_tests).

-include_lib("eunit/include/eunit.hrl").

good_state() -> tokenize:init(<<"abc">>, []).

%% States that are not {tstate, Int x 7, binary | [], list, binary}.
bad_states() ->
    S = good_state(),
    [not_a_state, [], {}, <<"tstate">>,
     erlang:delete_element(11, S),
     erlang:append_element(S, x),
     setelement(1, S, state),
     setelement(2, S, 1.0),
     setelement(2, S, 1 bsl 70),
     setelement(3, S, a),
     setelement(4, S, "1"),
     setelement(5, S, 1 bsl 64),
     setelement(6, S, -(1 bsl 64)),
     setelement(7, S, []),
     setelement(8, S, {1}),
     setelement(9, S, pending),
     setelement(9, S, "ab"),
     setelement(9, S, <<1:3>>),
     setelement(10, S, token),
     setelement(10, S, [a | b]),
     setelement(11, S, "abc"),
     setelement(11, S, <<1:9>>)].

%% States whose Pos lies outside Input: next/2 cannot continue there.
bad_positions() -> [setelement(2, good_state(), P) || P <- [-1, 4, 1 bsl 40]].

bad_options() -> [not_a_list, [bogus], [tovak | juniper], ["tovak"], [tovak, 1], <<"list">>].

bad_inputs() -> ["abc", abc, 1, <<1:7>>].

%% {Description, fun that must raise badarg}
bad_calls() ->
    S = good_state(),
    [{"init input", fun() -> tokenize:init(I, []) end} || I <- bad_inputs()] ++
    [{"init options", fun() -> tokenize:init(<<>>, O) end} || O <- bad_options()] ++
    [{"binary input", fun() -> tokenize:binary(I, []) end} || I <- bad_inputs()] ++
    [{"binary options", fun() -> tokenize:binary(<<"a b\n">>, O) end} || O <- bad_options()] ++
    [{"next/2 state", fun() -> tokenize:next(B, []) end} || B <- bad_states()] ++
    [{"next/2 pos", fun() -> tokenize:next(B, []) end} || B <- bad_positions()] ++
    [{"next/3 state", fun() -> tokenize:next(<<"x">>, B, []) end} || B <- bad_states()] ++
    [{"done state", fun() -> tokenize:done(B, []) end} || B <- bad_states()] ++
    [{"next/3 input", fun() -> tokenize:next(I, S, []) end} || I <- bad_inputs()] ++
    [{"next/2 lines", fun() -> tokenize:next(S, lines) end},
     {"next/3 lines", fun() -> tokenize:next(<<"x">>, S, <<>>) end},
     {"done lines", fun() -> tokenize:done(S, 0) end}].

badarg_test_() ->
    [{Name, ?_assertError(badarg, F())} || {Name, F} <- bad_calls()].

%% next/3 and done/2 accept any integer Pos: next/3 starts at the new
%% Input's first byte, done/2 tokenizes nothing.
any_pos_test() ->
    S = setelement(2, good_state(), 99),
    ?assertMatch({more, {tstate, 1, _, _, _, _, _, _, <<"x">>, [], <<"x">>}, []},
                 tokenize:next(<<"x">>, S, [])),
    ?assertEqual({done, []}, tokenize:done(S, [])).

interesting_ints() ->
    [0, 1, -1, 2, 3, 7, 8, 255, 16#1FFF, 16#FFFF, 1 bsl 62, -(1 bsl 63), (1 bsl 63) - 1].

%% Any integers in the counters and bits, any pending bytes and any earlier
%% tokens: the call returns a state or the final lines.
crafted_state_test() ->
    rand:seed(exsss, {3, 1, 4}),
    Ints = interesting_ints(),
    Pick = fun(L) -> lists:nth(rand:uniform(length(L)), L) end,
    lists:foreach(
      fun(_) ->
              Int = fun() -> case rand:uniform(3) of
                                 1 -> rand:uniform(16#2000) - 1;
                                 _ -> Pick(Ints)
                             end end,
              Input = rand:bytes(rand:uniform(64) - 1),
              S = {tstate, 0, Int(), Int(), Int(), Int(), Int(), Int(),
                   Pick([[], <<";">>, <<"|">>, <<"abc">>, <<>>]),
                   Pick([[], [<<"t">>], [semicolon, {odd, term}]]), <<>>},
              Lines = Pick([[], [[old]]]),
              ?assertMatch({more, {tstate, _, _, _, _, _, _, _, _, _, _}, _},
                           tokenize:next(Input, S, Lines)),
              {more, S2, L2} = tokenize:next(Input, S, Lines),
              ?assertMatch({done, L} when is_list(L), tokenize:done(S2, L2))
      end, lists:seq(1, 20000)).
