%% The tokenizing rules of tokenize:binary/2 and the shape of the state that
%% init/next/done pass between calls.
-module(tokenize_rules_tests).

-include_lib("eunit/include/eunit.hrl").

%% Lines of Input in input order (binary/2 returns the newest line first).
lines(Input, Options) -> lists:reverse(tokenize:binary(Input, Options)).

rec(Text, Blanks, Kind) -> {token, Text, 0, Blanks, Kind}.

%% {Input, Options, Lines in input order}
cases() ->
    [%% blanks, lines and white space
     {<<"show  interfaces\n">>, [], [[<<"show">>, <<"interfaces">>]]},
     {<<"show  interfaces\n">>, [token_recs],
      [[rec(<<"show">>, 0, false), rec(<<"interfaces">>, 2, false)]]},
     {<<"a b">>, [], [[<<"a">>, <<"b">>]]},
     {<<>>, [], []},
     {<<"\n\n  \na\n\n">>, [], [[<<"a">>]]},
     {<<"a\tb\vc\fd\re\n">>, [], [[<<"a">>, <<"b">>, <<"c">>, <<"d">>, <<"e">>]]},
     {<<"a", 160, "b", 133, "\n">>, [], [[<<"a", 160, "b", 133>>]]},
     {<<0, "a ", 0, "\n">>, [], [[<<0, "a">>, <<0>>]]},
     %% white space at the end of a line counts for the next line's first token
     {<<"a  \n  b\n">>, [token_recs], [[rec(<<"a">>, 0, false)], [rec(<<"b">>, 4, false)]]},
     {<<"a\n b\n">>, [token_recs], [[rec(<<"a">>, 0, false)], [rec(<<"b">>, 1, false)]]},
     %% separators
     {<<"a;b\n">>, [tovak], [[<<"a">>, semicolon, <<"b">>]]},
     {<<"a;b\n">>, [], [[<<"a;b">>]]},
     {<<";;\n">>, [tovak], [[semicolon, semicolon]]},
     {<<"a|b\n">>, [], [[<<"a">>, bar, <<"b">>]]},
     {<<"a | b\n">>, [token_recs], [[rec(<<"a">>, 0, false), bar, rec(<<"b">>, 2, false)]]},
     {<<"a |b\n">>, [token_recs], [[rec(<<"a">>, 0, false), bar, rec(<<"b">>, 1, false)]]},
     {<<"a;b ; c\n">>, [tovak, lax], [[<<"a;b">>, semicolon, <<"c">>]]},
     {<<"a |\n">>, [tovak, lax], [[<<"a">>, <<"|">>]]},
     {<<"a | b\n">>, [lax, token_recs], [[rec(<<"a">>, 0, false), bar, rec(<<"b">>, 0, false)]]},
     {<<"a |b\n">>, [lax], [[<<"a">>, <<"|b">>]]},
     {<<";; x\n">>, [tovak, lax], [[<<";;">>, <<"x">>]]},
     {<<"a ;">>, [tovak, lax], [[<<"a">>, <<";">>]]},
     %% line comments
     {<<"# note\nx\n">>, [juniper], [[<<"x">>]]},
     {<<"x # y\n">>, [juniper], [[<<"x">>, <<"#">>, <<"y">>]]},
     {<<"x # y\n">>, [juniper, embedded_comments], [[<<"x">>]]},
     {<<"x#y\nz\n">>, [juniper, embedded_comments], [[<<"x">>], [<<"z">>]]},
     {<<"  ! c\nx ! y\n">>, [tovak], [[<<"x">>, <<"!">>, <<"y">>]]},
     {<<"x !y\n">>, [tovak, embedded_comments], [[<<"x">>]]},
     {<<"# c\n">>, [tovak], [[<<"#">>, <<"c">>]]},
     {<<"! c\n">>, [juniper], [[<<"!">>, <<"c">>]]},
     {<<"x \"#\" y\n">>, [juniper, embedded_comments], [[<<"x">>, <<"#">>, <<"y">>]]},
     %% quotes
     {<<"say \"a b\"c\n">>, [token_recs],
      [[rec(<<"say">>, 0, false), rec(<<"a b">>, 1, quote), rec(<<"c">>, 0, false)]]},
     {<<"ab\"c d\"\n">>, [], [[<<"abc d">>]]},
     {<<"\"\"\n">>, [], [[<<>>]]},
     {<<"\"a|b;c!d#e\"\n">>, [tovak, juniper, embedded_comments], [[<<"a|b;c!d#e">>]]},
     %% a newline ends the line and the quote
     {<<"\"a\nb\"\n">>, [], [[<<"a">>], [<<"b">>]]},
     %% escapes
     {<<"a\\tb\n">>, [], [[<<"a\tb">>]]},
     {<<"\\b\\e\\f\\n\\r\\v\\q\n">>, [], [[<<8, 27, 12, 10, 13, 11, "q">>]]},
     {<<"\\101\n">>, [], [[<<"A">>]]},
     {<<"\\1x\n">>, [], [[<<1, "x">>]]},
     {<<"\\1234\n">>, [], [[<<"S4">>]]},
     {<<"\\19x\n">>, [], [[<<17, "x">>]]},
     {<<"\\999\n">>, [], [[<<145>>]]},
     {<<"a\\1">>, [], [[<<"a">>]]},
     {<<"a\\ b\n">>, [], [[<<"a b">>]]},
     {<<"a\\\\b\n">>, [], [[<<"a\\b">>]]},
     {<<"a\\\\b\n">>, [escape_backslash], [[<<"a\\\\b">>]]},
     {<<"a\\tb\n">>, [no_bquote], [[<<"a\\tb">>]]},
     {<<"\"a\\\"b\"\n">>, [token_recs], [[rec(<<"a\"b">>, 0, open)]]},
     {<<"a\\|b\n">>, [], [[<<"a|b">>]]},
     %% parenthesised groups
     {<<"f (a (b) c) d\n">>, [allow_paren_quotes], [[<<"f">>, <<"(a (b) c)">>, <<"d">>]]},
     {<<"f (a (b) c) d\n">>, [], [[<<"f">>, <<"(a">>, <<"(b)">>, <<"c)">>, <<"d">>]]},
     {<<"x(a b)y\n">>, [allow_paren_quotes, token_recs], [[rec(<<"x(a b)y">>, 0, paren)]]},
     %% the last token of a line keeps its kind
     {<<"x (a b)\ny a\\tb\n">>, [allow_paren_quotes, token_recs],
      [[rec(<<"x">>, 0, false), rec(<<"(a b)">>, 1, paren)],
       [rec(<<"y">>, 0, false), rec(<<"a\tb">>, 1, open)]]},
     {<<"(a \"b c\")\n">>, [allow_paren_quotes], [[<<"(a \"b c\")">>]]},
     {<<"\"(a b\" c\n">>, [allow_paren_quotes], [[<<"(a b">>, <<"c">>]]},
     {<<"(a;b|c)\n">>, [tovak, allow_paren_quotes], [[<<"(a;b|c)">>]]},
     {<<"(!x) !y\n">>, [tovak, allow_paren_quotes, embedded_comments], [[<<"(!x)">>]]},
     {<<"a) b\n">>, [allow_paren_quotes], [[<<"a)">>, <<"b">>]]},
     {<<"\"(a\\tb\"\n">>, [allow_paren_quotes, token_recs], [[rec(<<"(a\tb">>, 0, open)]]},
     %% a group left open at the end of a line does not reach into later lines
     {<<"x (a\ny (b) c\n">>, [allow_paren_quotes],
      [[<<"x">>, <<"(a">>], [<<"y">>, <<"(b)">>, <<"c">>]]},
     %% block comments and slashes
     {<<"/* x\ny */ z\n">>, [token_recs], [[rec(<<"z">>, 1, false)]]},
     {<<"/x\n">>, [], [[<<"/x">>]]},
     {<<"/\n">>, [], []},
     {<<"//x\n">>, [], [[<<"//x">>]]},
     {<<"/** a **/b\n">>, [], [[<<"b">>]]},
     {<<"/* *\n/ x */y\n">>, [], [[<<"y">>]]},
     {<<"a\n/*\n\n*/b\n">>, [], [[<<"a">>], [<<"b">>]]},
     {<<"a /* b */\n">>, [], [[<<"a">>, <<"/*">>, <<"b">>, <<"*/">>]]},
     {<<"\"/* x */\"\n">>, [], [[<<"/* x */">>]]},
     {<<"/* open">>, [], []},
     %% token texts as byte lists
     {<<233, "x y">>, [list], [[[233, $x], "y"]]},
     {<<"a">>, [list, token_recs], [[rec("a", 0, false)]]},
     {<<"\"\"">>, [list], [[[]]]},
     {<<"\"\"\n">>, [list], [[[]]]}].

rules_test_() ->
    [{lists:flatten(io_lib:format("~p ~p", [In, Opts])),
      ?_assertEqual(Expected, lines(In, Opts))}
     || {In, Opts, Expected} <- cases()].

newest_line_first_test() ->
    ?assertEqual([[<<"b">>], [<<"a">>]], tokenize:binary(<<"a\nb\n">>, [])).

init_state_test() ->
    ?assertEqual({tstate, 0, 0, 16#101, 0, 0, 0, 0, [], [], <<"x">>},
                 tokenize:init(<<"x">>, [tovak, list])),
    ?assertEqual({tstate, 0, 0, 16#1FF, 0, 0, 0, 0, [], [], <<>>},
                 tokenize:init(<<>>, [tovak, juniper, allow_paren_quotes, lax,
                                      embedded_comments, escape_backslash, no_bquote,
                                      token_recs, list, tovak])).

%% next/2 leaves the unfinished token, line and bits in the state and
%% prepends completed lines to the ones passed in.
next_state_test() ->
    S0 = tokenize:init(<<"x\na \"b c">>, []),
    {more, S1, L1} = tokenize:next(S0, [old]),
    ?assertEqual({tstate, 8, 16#1002, 0, 0, 0, 0, 1, <<"b c">>, [<<"a">>], <<"x\na \"b c">>}, S1),
    ?assertEqual([[<<"x">>], old], L1),
    {more, S2, L2} = tokenize:next(<<"\" d \\10">>, S1, L1),
    ?assertEqual({tstate, 7, 16#410, 0, 8, 2, 0, 1, [], [<<"a">>, <<"b c">>, <<"d">>],
                  <<"\" d \\10">>}, S2),
    ?assertEqual({done, [[<<"a">>, <<"b c">>, <<"d">>], [<<"x">>], old]},
                 tokenize:done(S2, L2)).

%% next/3 tokenizes its own Input from the start, whatever Pos and Input the
%% state holds.
next3_ignores_state_input_test() ->
    {more, S1, []} = tokenize:next(tokenize:init(<<"ab">>, []), []),
    {more, S2, L2} = tokenize:next(<<"c d">>, setelement(11, S1, <<"zzzz">>), []),
    ?assertEqual(3, element(2, S2)),
    ?assertEqual({done, [[<<"abc">>, <<"d">>]]}, tokenize:done(S2, L2)).

%% next/2 starts at Pos.
next2_starts_at_pos_test() ->
    S0 = setelement(2, tokenize:init(<<"skip this\nx y\n">>, []), 10),
    ?assertMatch({more, _, [[<<"x">>, <<"y">>]]}, tokenize:next(S0, [])).

done_without_tokens_test() ->
    ?assertEqual({done, [keep]}, tokenize:done(tokenize:init(<<"x">>, []), [keep])).

%% The library may be loaded again over itself (code upgrade).
reload_test() ->
    {module, tokenize} = code:load_file(tokenize),
    ?assertEqual([[<<"a">>]], tokenize:binary(<<"a">>, [])),
    true = code:soft_purge(tokenize),
    {module, tokenize} = code:load_file(tokenize),
    ?assertEqual([[<<"b">>]], tokenize:binary(<<"b">>, [])).
