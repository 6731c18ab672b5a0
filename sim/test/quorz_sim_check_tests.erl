%% Shape checks of the terms a provider may send.
-module(quorz_sim_check_tests).

-include_lib("eunit/include/eunit.hrl").

value_terms_test_() ->
    Good = [5, -2147483648, 1.5, <<"text">>, foo, not_found, true, [], [1 | 2], [1, <<"a">>],
            {12, 5}, {7, -3}, {6, 127}, {9, -1 bsl 63}, {13, (1 bsl 64) - 1},
            {19, {2024, 2, 29, 24, 0, 0, 0, [], 0}}, {20, {2024, 1, 1, 1, 0}},
            {28, 2}, {29, 9}, {34, [1, {<<"k">>}, [5 | 6]]}, {38, <<0, 0, 0, 1, 0, 0, 0, 3>>},
            {39, <<1>>}, {10, 0, 0, 1}, {16#fe80, 0, 0, 0, 0, 0, 0, 1},
            {40, {{10, 0, 0, 0}, 8}}, {43, {150, 2}}, {44, {1, 2}}, {46, <<1, 2, 3, 4>>}],
    Bad = [1 bsl 31, {7, 40000}, {12, -1}, {5, <<"x">>}, {3, 1}, [a | b], [1, [a | b]],
           {1, 2, 3, 256}, {1, 2, 3}, {34, [1 | 2]}, {38, <<1, 2, 3>>}, {46, <<1>>},
           {13, 1 bsl 64}, make_ref()],
    [?_assert(quorz_sim_check:value_term(T)) || T <- Good]
        ++ [?_assertNot(quorz_sim_check:value_term(T)) || T <- Bad].

keypath_terms_test_() ->
    Keys9 = list_to_tuple(lists:seq(1, 9)),
    Keys10 = list_to_tuple(lists:seq(1, 10)),
    [?_assert(quorz_sim_check:keypath_term(lists:seq(1, 20))),
     ?_assertNot(quorz_sim_check:keypath_term(lists:seq(1, 21))),
     ?_assert(quorz_sim_check:keypath_term([1, Keys9, [2 | 3]])),
     ?_assertNot(quorz_sim_check:keypath_term([1, Keys10])),
     ?_assertNot(quorz_sim_check:keypath_term([1, {make_ref()}])),
     ?_assertNot(quorz_sim_check:keypath_term([1 | 2])),
     ?_assertNot(quorz_sim_check:keypath_term([-1]))].

error_terms_test_() ->
    Good = [{application, undefined, <<"no such user found">>}, {in_use, undefined, undefined},
            {proto_usage, [1 | 2], <<"x">>}, {undefined, undefined, undefined},
            {application, undefined, <<>>, {{hxml, [{[1 | 2], leaf}]}, 0}}],
    Bad = [{bogus, undefined, undefined}, {application, undefined, "text"},
           {application, [1, 2], undefined}, {application, undefined},
           {application, undefined, undefined, {{hxml, foo}, 0}}, application],
    [?_assert(quorz_sim_check:error_term(T)) || T <- Good]
        ++ [?_assertNot(quorz_sim_check:error_term(T)) || T <- Bad].

leaf_values_test_() ->
    Cases = [{string, <<"x">>, true}, {string, 1, false}, {int32, 7, true},
             {int32, not_found, false}, {optional_int32, not_found, true},
             {uint32, {12, 1}, true}, {uint32, 1, false}, {ops, <<"rx">>, true},
             {ops, <<>>, false}, {action, {28, 2}, true}, {action, {28, 3}, false}],
    [?_assertEqual(Want, quorz_sim_check:leaf_value(Kind, V)) || {Kind, V, Want} <- Cases].
