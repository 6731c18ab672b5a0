%% Key order of first/next, the order of children in the tree, hash growth
%% and tagpath2htagpath/2.
-module(jrx_order_tests).

-include_lib("eunit/include/eunit.hrl").

-import(jrx_test_records, [cs/4, doc/2, new_table/1]).

keys(T) -> keys(T, jrx:first(T)).
keys(_T, '$end_of_table') -> [];
keys(T, K) -> [K | keys(T, jrx:next(T, K))].

%% Atoms created in this order sort by atom index in the same order.
fresh_atoms(N) ->
    U = integer_to_list(erlang:unique_integer([positive])),
    [list_to_atom("tag_" ++ U ++ "_" ++ [$a + I - 1]) || I <- lists:seq(1, N)].

%% Children inserted c, a, b are listed a, b, c; cs keys come in pre-order,
%% then doc keys, then keyed records, then "$end_of_table".
key_order_test() ->
    [A, B, C] = fresh_atoms(3),
    T = new_table([trim]),
    true = jrx:insert(T, [cs([C], {1, 2}, [], []), cs([A], {1, 2}, [], []),
                          cs([B], {1, 2}, [], []), cs([B, A], {1, 2}, [], []),
                          cs([], {1, 2}, [], []), doc([C], x), doc([A, B], y),
                          {item, k1, v}]),
    ?assertEqual([[], [A], [B, A], [B], [C], {doc, [A, B]}, {doc, [C]}, k1], keys(T)),
    ?assertEqual(jrx:first(T), jrx:last(T)),
    %% tab2list_internal lists keyed records first, then the tree in
    %% reverse pre-order, a doc entry before the cs entry of its node.
    true = jrx:insert(T, doc([A], z)),
    ?assertEqual([k1, [C], [C], [A, B], [B], [B, A], [A], [A], []],
                 [K || {K, _} <- jrx:tab2list_internal(T)]),
    [{[C], {doc, [], x}}, {[C], {cs_trim, _, _}} | _] = tl(jrx:tab2list_internal(T)).

%% [Ns | Tag] pairs of small integers order by namespace, then tag, and are
%% found by binary search among many siblings.
pair_tags_test() ->
    T = new_table([]),
    Pairs = [[Ns | Tag] || Ns <- [3, 1, 2], Tag <- [9, 4, 7, 1, 5, 8]],
    true = jrx:insert(T, [{rec, [P], P} || P <- Pairs]),
    ?assertEqual(lists:sort([[P] || P <- Pairs]), keys(T)),
    [?assertEqual([{rec, [P], P}], jrx:lookup(T, [P])) || P <- Pairs],
    ?assertEqual([], jrx:lookup(T, [[1 | 6]])).

%% Many siblings of mixed kinds: each found, listed once, in one order.
mixed_siblings_test() ->
    T = new_table([]),
    Tags = [I || I <- lists:seq(1, 40)] ++ fresh_atoms(10) ++ [[I | 1] || I <- lists:seq(1, 10)] ++
        [{t, I} || I <- lists:seq(1, 10)] ++ [<<I>> || I <- lists:seq(1, 10)] ++ [1.5, -3, 1 bsl 70],
    Shuffled = [X || {_, X} <- lists:sort([{rand:uniform(), X} || X <- Tags])],
    true = jrx:insert(T, [{r, [X], X} || X <- Shuffled]),
    Keys = keys(T),
    ?assertEqual(length(Tags), length(Keys)),
    ?assertEqual(lists:sort([[X] || X <- Tags]), lists:sort(Keys)),
    [?assertEqual([{r, [X], X}], jrx:lookup(T, [X])) || X <- Tags].

first_and_next_edges_test() ->
    T = new_table([]),
    ?assertEqual('$end_of_table', jrx:first(T)),
    ?assertEqual('$end_of_table', jrx:next(T, [a])),
    ?assertEqual('$end_of_table', jrx:next(T, {doc, [a]})),
    ?assertEqual('$end_of_table', jrx:next(T, k)),
    true = jrx:insert(T, doc([b, a], x)),
    ?assertEqual({doc, [b, a]}, jrx:first(T)),
    ?assertEqual({doc, [b, a]}, jrx:last(T)),
    ?assertEqual('$end_of_table', jrx:next(T, {doc, [b, a]})),
    true = jrx:insert(T, [{item, k1, v}, {item, k2, v}]),
    [K1, K2] = [K || K <- keys(T), not is_tuple(K)],
    ?assertEqual(K1, jrx:next(T, {doc, [b, a]})),
    ?assertEqual(K2, jrx:next(T, K1)),
    ?assertEqual('$end_of_table', jrx:next(T, K2)),
    ?assertEqual('$end_of_table', jrx:next(T, absent_key)),
    ?assertError(badarg, jrx:next(T, [a | b])),
    ?assertError(badarg, jrx:next(T, {doc, [a | b]})).

%% next/2 of a path that is only partly in the tree continues after the
%% deepest node it reached.
next_after_missing_path_test() ->
    [A, B, C, D] = fresh_atoms(4),
    T = new_table([]),
    true = jrx:insert(T, [{r, [A], 1}, {r, [C, A], 2}, {r, [D], 3}]),
    ?assertEqual([C, A], jrx:next(T, [B, A])),
    ?assertEqual([D], jrx:next(T, [B, C, A])),
    ?assertEqual([A], jrx:next(T, [B])),
    ?assertEqual('$end_of_table', jrx:next(T, [B, D])).

%% A store of 541 buckets grows on the insert after it holds 542 entries,
%% to the prime 877, then to 1409, and every entry is still found and
%% listed once.
hash_growth_test() ->
    T = new_table([]),
    Ins = fun(From, To) -> true = jrx:insert(T, [{i, K, K} || K <- lists:seq(From, To)]) end,
    TabSize = fun(Store) -> proplists:get_value(tab_size, proplists:get_value(Store, jrx:info(T))) end,
    Ins(1, 541),
    ?assertEqual(541, TabSize(other_store)),
    Ins(542, 542),
    ?assertEqual({541, 542}, {TabSize(other_store), jrx:info(T, other_size)}),
    Ins(543, 543),
    ?assertEqual(877, TabSize(other_store)),
    ?assertEqual(877, TabSize(cs_doc_store)),
    Ins(544, 879),
    ?assertEqual(1409, TabSize(other_store)),
    [?assertEqual([{i, K, K}], jrx:lookup(T, K)) || K <- lists:seq(1, 879)],
    ?assertEqual(lists:seq(1, 879), lists:sort(keys(T))),
    %% A key present already replaces its value.
    true = jrx:insert(T, {i, 5, other}),
    ?assertEqual([{i, 5, other}], jrx:lookup(T, 5)),
    ?assertEqual(879, jrx:info(T, size)).

tagpath2htagpath_test() ->
    N = jrx_test_records:fresh_name("htag"),
    N = jrx:new_internal(N, [named_table | jrx_test_records:cs_options([])]),
    true = jrx:insert(N, [cs([a], {1, 2}, [], []), cs([c, b, a], {1, 2}, [], [])]),
    H = fun jrx_test_records:htag/1,
    %% b was created on the way to c and has no htag.
    ?assertEqual([H([c, b, a]), [], H([a])], jrx:tagpath2htagpath(N, [c, b, a])),
    true = jrx:insert(N, cs([b, a], {1, 2}, [], [])),
    ?assertEqual([H([c, b, a]), H([b, a]), H([a])], jrx:tagpath2htagpath(N, [c, b, a])),
    ?assertEqual([H([c, b, a]), H([b, a]), H([a])], jrx:tagpath2htagpath(N, {doc, [c, b, a]})),
    ?assertEqual([], jrx:tagpath2htagpath(N, [c, x, a])),
    ?assertEqual([], jrx:tagpath2htagpath(N, [])),
    ?assertEqual([], jrx:tagpath2htagpath(N, {doc, []})),
    [?assertError(badarg, jrx:tagpath2htagpath(N, P)) || P <- [x, {doc, x}, [a | b], {x, []}]],
    Empty = jrx_test_records:fresh_name("empty"),
    Empty = jrx:new_internal(Empty, [named_table]),
    ?assertEqual([], jrx:tagpath2htagpath(Empty, [a])),
    true = jrx:delete(N),
    true = jrx:delete(Empty).

print_test() ->
    T = new_table([trim]),
    true = jrx:insert(T, [cs([b, a], {1, 2}, [], []), doc([a], x), {item, k, v}]),
    ?assertEqual(ok, jrx:print(T)).

%% A node with more than 65535 children keeps all of them in order.
wide_node_test_() ->
    {timeout, 120,
     fun() ->
             T = new_table([]),
             N = 66000,
             true = jrx:insert(T, [{r, [I], I} || I <- lists:seq(1, N)]),
             ?assertEqual(N, jrx:info(T, size)),
             ?assertEqual(N + 1, proplists:get_value(nodecount,
                                                     proplists:get_value(tree, jrx:info(T)))),
             [?assertEqual([{r, [I], I}], jrx:lookup(T, [I])) || I <- [1, 65535, 65536, 65537, N]],
             ?assertEqual([65537], jrx:next(T, [65536])),
             ?assertEqual(k, begin true = jrx:insert(T, {i, k, v}), jrx:next(T, [N]) end)
     end}.
