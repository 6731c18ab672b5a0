%% Property: random cs, doc and keyed records inserted into trimmed,
%% untrimmed and compressed tables read back equal to what was inserted,
%% apart from the fields the table keeps once for all records (the key and
%% htag restored from the path, the common fields of the first cs record,
%% the exs key) -- before and after gc/1, and iteration lists every key once.
-module(jrx_prop_tests).

-include_lib("eunit/include/eunit.hrl").

-define(RECORDS, 400).
-define(ROUNDS, 6).

variants() ->
    [[trim], [], [trim, compressed], [compressed]].

roundtrip_test_() ->
    {timeout, 300,
     [{lists:flatten(io_lib:format("~p seed ~p", [V, S])), fun() -> roundtrip(V, S) end}
      || V <- variants(), S <- lists:seq(1, ?ROUNDS)]}.

roundtrip(Flags, Seed) ->
    rand:seed(exsss, {Seed, 17, 42}),
    T = jrx_test_records:new_table(Flags),
    Recs = [jrx_test_records:random_record(x) || _ <- lists:seq(1, ?RECORDS)],
    {Model, Common} = lists:foldl(fun(R, Acc) -> insert(T, R, Acc) end, {#{}, none}, Recs),
    check(T, Model, Common),
    ok = jrx:gc(T),
    check(T, Model, Common),
    ?assertEqual(0, jrx:info(T, gc_potential)).

insert(T, R, {Model, Common0}) ->
    ?assert(jrx:insert(T, R)),
    Common = case {Common0, R} of
                 {none, {cs, K, _, E3, E4, _, _, _, _, _, _, _}} when is_list(K) -> {E3, E4};
                 _ -> Common0
             end,
    {Model#{key(R) => R}, Common}.

key({doc, {doc, _} = K, _}) -> K;
key(R) -> element(2, R).

check(T, Model, Common) ->
    maps:foreach(
      fun(Key, R) ->
              Htag = case is_list(Key) of true -> jrx_test_records:htag(Key); false -> [] end,
              Want = jrx_test_records:expected(R, Common, Htag),
              ?assertEqual({Key, [Want]}, {Key, jrx:lookup(T, Key)}),
              ?assert(jrx:member(T, Key))
      end, Model),
    Keys = walk(T, jrx:first(T)),
    ?assertEqual(exact_sort(maps:keys(Model)), exact_sort(Keys)),
    ?assertEqual(maps:size(Model), jrx:info(T, size)).

%% Sorted so that equal but distinct keys (1 and 1.0) keep one order.
exact_sort(Keys) -> lists:sort([{K, term_to_binary(K)} || K <- Keys]).

walk(_T, '$end_of_table') -> [];
walk(T, K) -> [K | walk(T, jrx:next(T, K))].
