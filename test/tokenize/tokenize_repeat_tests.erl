%% Texts that come again and again in one input (more distinct ones than a
%% call keeps terms for, the same text with other blanks and kinds) give the
%% tokens an Erlang reference gives, in every output form.
-module(tokenize_repeat_tests).

-include_lib("eunit/include/eunit.hrl").

%% Lines of {Text, Blanks, Kind}: words from a vocabulary larger than any
%% cache, some quoted, with one to three blanks before each.
gen_lines(N) ->
    rand:seed(exsss, {3, 14, 15}),
    Vocabulary = list_to_tuple([iolist_to_binary(io_lib:format("w~b", [K]))
                                || K <- lists:seq(1, 700)]
                               ++ [<<"interface">>, <<"description">>, <<"mtu">>, <<"9000">>,
                                   <<"a-rather-long-keyword-past-any-cache">>, <<>>]),
    [[{word(Vocabulary), rand:uniform(3), kind()} || _ <- lists:seq(1, rand:uniform(6))]
     || _ <- lists:seq(1, N)].

word(Vocabulary) ->
    %% Mostly the first few words, so that many come again.
    K = case rand:uniform(4) of
            1 -> rand:uniform(tuple_size(Vocabulary));
            _ -> tuple_size(Vocabulary) - rand:uniform(8) + 1
        end,
    element(K, Vocabulary).

kind() ->
    case rand:uniform(3) of
        1 -> quote;
        _ -> false
    end.

input(Lines) ->
    iolist_to_binary([[[[lists:duplicate(B, $\s),
                         case {K, T} of
                             {false, <<>>} -> <<"\"\"">>;
                             {false, _} -> T;
                             {quote, _} -> [$", T, $"]
                         end] || {T, B, K} <- Line], $\n] || Line <- Lines]).

%% An empty text is only written quoted.
kind_of(<<>>, _) -> quote;
kind_of(_, K) -> K.

repeated_texts_test_() ->
    {timeout, 120,
     fun() ->
             Lines = gen_lines(30000),
             In = input(Lines),
             Records = lists:reverse([[{token, T, 0, B, kind_of(T, K)} || {T, B, K} <- L]
                                      || L <- Lines]),
             ?assertEqual(Records, tokenize:binary(In, [token_recs])),
             Texts = lists:reverse([[T || {T, _, _} <- L] || L <- Lines]),
             ?assertEqual(Texts, tokenize:binary(In, [])),
             ByteLists = [[binary_to_list(T) || T <- L] || L <- Texts],
             ?assertEqual(ByteLists, tokenize:binary(In, [list])),
             RecordLists = [[setelement(2, R, binary_to_list(element(2, R))) || R <- L]
                            || L <- Records],
             ?assertEqual(RecordLists, tokenize:binary(In, [token_recs, list]))
     end}.
