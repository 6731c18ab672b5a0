%% The stored forms (trimmed, shallow, key-stripped, encoded and deflated)
%% as tab2list_internal/1 shows them, their exact reversal by lookup/2,
%% interning, gc_potential, gc/1 and delete_all_objects/1.
-module(jrx_forms_tests).

-include_lib("eunit/include/eunit.hrl").

-import(jrx_test_records, [cs/4, doc/2, new_table/1, default_cs/0, default_exs/0,
                           cs_options/1, expected/3, htag/1]).

stored(T, Key) ->
    [Form] = [F || {K, F} <- jrx:tab2list_internal(T), K =:= Key],
    Form.

%% A cs record differing from the defaults in field 7 (0-based) and exs
%% field 3 is stored as its differences and read back whole, with the
%% common fields of the table's first cs record.
trimmed_form_test() ->
    T = new_table([trim]),
    First = cs([top], {c3, {c4, 1}}, [], []),
    R = cs([leaf, top], {e3, e4}, [keep, other], [keep, z]),
    true = jrx:insert(T, [First, R]),
    ?assertEqual({cs_trim, 16#3F bxor 2, other, 16#F bxor 2, z}, stored(T, [leaf, top])),
    Want = setelement(6, setelement(5, setelement(4, R, c3), {c4, 1}),
                      setelement(2, element(6, R), [leaf, top])),
    ?assertEqual([Want], jrx:lookup(T, [leaf, top])),
    %% A record equal to the defaults from field 6 on: all mask bits set.
    D = cs([d], {e3, e4}, [], []),
    true = jrx:insert(T, D),
    ?assertEqual({cs_trim, 16#3F, 16#F}, stored(T, [d])),
    [Got] = jrx:lookup(T, [d]),
    ?assertEqual(expected(D, {c3, {c4, 1}}, htag([d])), Got),
    ?assertEqual([d], element(2, element(6, Got))).

%% Records the trimmed form cannot hold are stored as themselves and still
%% read back with the table-wide fields.
untrimmable_test() ->
    T = new_table([trim]),
    R1 = setelement(6, cs([a], {e3, e4}, [], []), {exs_other, x, y, z, w, v}),
    R2 = setelement(6, cs([b], {e3, e4}, [], []), {exs, x, y}),
    R3 = setelement(6, cs([c], {e3, e4}, [], []), not_a_tuple),
    true = jrx:insert(T, [R1, R2, R3]),
    ?assertEqual(R1, stored(T, [a])),
    ?assertEqual(R2, stored(T, [b])),
    ?assertEqual(R3, stored(T, [c])),
    ?assertEqual([setelement(6, R1, {exs_other, [a], y, z, w, v})], jrx:lookup(T, [a])),
    ?assertEqual([setelement(6, R2, {exs, [b], y})], jrx:lookup(T, [b])),
    ?assertEqual([R3], jrx:lookup(T, [c])).

%% Without trim a cs record is stored shallow: no key, htag or common
%% fields, the exs key emptied, and its heap size in words.
shallow_form_test() ->
    T = new_table([]),
    R = cs([leaf, top], {e3, e4}, [<<"bin">>, 7], [{t, 1}]),
    true = jrx:insert(T, R),
    {cs_shallow, Words, Body} = stored(T, [leaf, top]),
    WantBody = setelement(6, setelement(5, setelement(4, setelement(3, setelement(2, R, []),
                                                                     undefined), undefined),
                                        undefined),
                          setelement(2, element(6, R), [])),
    ?assertEqual(WantBody, Body),
    ?assertEqual(erts_debug:flat_size(Body), Words),
    ?assertEqual([expected(R, {e3, e4}, htag([leaf, top]))], jrx:lookup(T, [leaf, top])).

%% Doc records, keyed records and records with a path key are stored with
%% their key emptied.
key_stripped_test() ->
    T = new_table([trim]),
    D = doc([b, a], {text, "hello"}),
    K = {item, {some, key}, 1.5, <<"x">>},
    P = {thing, [c, a], v},
    true = jrx:insert(T, [D, K, P]),
    ?assertEqual({doc, [], {text, "hello"}}, stored(T, [b, a])),
    ?assertEqual({item, [], 1.5, <<"x">>}, stored(T, {some, key})),
    ?assertEqual({thing, [], v}, stored(T, [c, a])),
    [?assertEqual([R], jrx:lookup(T, Key)) || {R, Key} <- [{D, {doc, [b, a]}}, {K, {some, key}},
                                                         {P, [c, a]}]].

%% Compressed tables: small forms stay terms, middle-sized ones become their
%% encoding, large repetitive ones are deflated behind byte 127 and the
%% encoded length.
compressed_forms_test() ->
    T = new_table([compressed]),
    Small = {item, k1, a, b, c},            % 6 words
    Middle = {item, k2, 1, 2, 3, 4, 5, 6, 7}, % 10 words, encodes in 24 bytes
    Big = {item, k3, lists:duplicate(200, {same, 1})},
    true = jrx:insert(T, [Small, Middle, Big]),
    ?assertEqual({item, [], a, b, c}, stored(T, k1)),
    <<131, _/binary>> = MiddleForm = stored(T, k2),
    ?assertEqual(setelement(2, Middle, []), binary_to_term(MiddleForm)),
    ?assert(byte_size(MiddleForm) + 24 < 110),
    <<127, Len:32/little, Packed/binary>> = stored(T, k3),
    Encoded = term_to_binary(setelement(2, Big, [])),
    ?assertEqual(byte_size(Encoded), Len),
    ?assert(byte_size(Packed) < 100),
    Z = zlib:open(),
    ok = zlib:inflateInit(Z, -11),
    ?assertEqual(Encoded, iolist_to_binary(zlib:inflate(Z, Packed))),
    zlib:close(Z),
    [?assertEqual([R], jrx:lookup(T, element(2, R))) || R <- [Small, Middle, Big]].

%% An encoding that does not shrink under deflate, and forms whose encoding
%% saves nothing, are kept as terms.
compressed_incompressible_test() ->
    T = new_table([compressed]),
    Rand = {item, k, crypto_free_rand(300)},
    true = jrx:insert(T, Rand),
    Form = stored(T, k),
    ?assertEqual(setelement(2, Rand, []), Form),
    ?assertEqual([Rand], jrx:lookup(T, k)).

crypto_free_rand(N) ->
    list_to_binary([rand:uniform(256) - 1 || _ <- lists:seq(1, N)]).

%% Trimmed forms of a compressed table are compressed too, and cs records
%% read back alike from compressed and plain tables.
compressed_cs_test() ->
    Plain = new_table([trim]),
    Packed = new_table([trim, compressed]),
    Long = lists:duplicate(40, <<"repeated text">>),
    R = cs([b, a], {e3, e4}, [Long, keep, Long], [Long]),
    true = jrx:insert(Plain, R),
    true = jrx:insert(Packed, R),
    ?assertMatch({cs_trim, _, _, _, _, _}, stored(Plain, [b, a])),
    ?assertMatch(<<127, _/binary>>, stored(Packed, [b, a])),
    ?assertEqual(jrx:lookup(Plain, [b, a]), jrx:lookup(Packed, [b, a])),
    ?assertEqual([expected(R, {e3, e4}, htag([b, a]))], jrx:lookup(Packed, [b, a])).

%% Records that look like stored forms, and fields that are equal but not
%% identical to the defaults, come back exactly as inserted.
lookalike_and_exact_fields_test() ->
    T = new_table([trim]),
    true = jrx:insert(T, cs([x], {e3, e4}, [], [])),
    L1 = {cs_trim, [a], 1, 2},
    L2 = {cs_shallow, [b], 3, {cs, [], a}},
    L3 = {cs_shallow, k, 3, {cs}},
    true = jrx:insert(T, [L1, L2, L3]),
    ?assertEqual([L1], jrx:lookup(T, [a])),
    ?assertEqual([L2], jrx:lookup(T, [b])),
    ?assertEqual([L3], jrx:lookup(T, k)),
    Def = setelement(7, default_cs(), 1),
    T2 = jrx:new_internal(x, [trim, {default_cs, Def}, {default_exs, default_exs()},
                              {exspos, 6}]),
    R = setelement(7, cs([f], {e3, e4}, [], []), 1.0),
    true = jrx:insert(T2, R),
    [Got] = jrx:lookup(T2, [f]),
    ?assertEqual(1.0, element(7, Got)),
    %% Keys and forms 1 and 1.0 stay apart.
    true = jrx:insert(T2, [{i, 1, a}, {i, 1.0, a}, {j, 2, {v, 1}}, {j, 3, {v, 1.0}}]),
    ?assertEqual([{i, 1, a}], jrx:lookup(T2, 1)),
    ?assertEqual([{i, 1.0, a}], jrx:lookup(T2, 1.0)),
    ?assertEqual([{j, 3, {v, 1.0}}], jrx:lookup(T2, 3)).

%% Identical stored forms are kept once; replacing a slot's form counts the
%% old form as reclaimable until gc/1 drops it.
interning_and_gc_test() ->
    T = new_table([]),
    Body = {payload, lists:seq(1, 20)},
    true = jrx:insert(T, [{item, K, Body} || K <- lists:seq(1, 50)]),
    ?assertEqual(1, jrx:info(T, cs_doc_size)),
    Env0 = env(T),
    true = jrx:insert(T, {item, 51, Body}),
    ?assertEqual(1, jrx:info(T, cs_doc_size)),
    ?assertEqual(Env0, env(T)),   % an immediate key costs nothing
    R1 = doc([a], {text, lists:seq(1, 10)}),
    true = jrx:insert(T, R1),
    Pop = pop(T),
    Size = jrx:info(T, cs_doc_size),
    true = jrx:insert(T, R1),
    ?assertEqual({Pop, 0, Size}, {pop(T), jrx:info(T, gc_potential), jrx:info(T, cs_doc_size)}),
    R2 = doc([a], {text, other}),
    true = jrx:insert(T, R2),
    OldForm = {doc, [], {text, lists:seq(1, 10)}},
    ?assertEqual(erts_debug:flat_size(OldForm) * erlang:system_info(wordsize),
                 jrx:info(T, gc_potential)),
    ?assertEqual(Pop, pop(T)),
    Before = jrx:info(T, total),
    ok = jrx:gc(T),
    ?assertEqual(0, jrx:info(T, gc_potential)),
    ?assertEqual(Size, jrx:info(T, cs_doc_size)),
    ?assert(jrx:info(T, total) < Before),
    ?assertEqual([R2], jrx:lookup(T, {doc, [a]})),
    [?assertEqual([{item, K, Body}], jrx:lookup(T, K)) || K <- lists:seq(1, 51)].

env(T) -> proplists:get_value(env, proplists:get_value(tree, jrx:info(T))).
pop(T) -> proplists:get_value(size, proplists:get_value(tree, jrx:info(T))).

%% gc/1 keeps every record, the htags and the common fields.
gc_keeps_everything_test() ->
    rand:seed(exsss, {1, 2, 3}),
    T = new_table([trim, compressed]),
    Recs = [jrx_test_records:random_record(x) || _ <- lists:seq(1, 300)],
    true = jrx:insert(T, Recs),
    Keys = all_keys(T),
    Before = [jrx:lookup(T, K) || K <- Keys],
    Htags = [jrx:tagpath2htagpath(T, K) || K <- Keys, is_list(K)],
    ok = jrx:gc(T),
    ?assertEqual(Before, [jrx:lookup(T, K) || K <- Keys]),
    ?assertEqual(Htags, [jrx:tagpath2htagpath(T, K) || K <- Keys, is_list(K)]),
    ?assertEqual(Keys, all_keys(T)).

all_keys(T) -> all_keys(T, jrx:first(T)).
all_keys(_T, '$end_of_table') -> [];
all_keys(T, K) -> [K | all_keys(T, jrx:next(T, K))].

delete_all_objects_test() ->
    T = new_table([trim]),
    true = jrx:insert(T, [cs([b, a], {c3, c4}, [], []), doc([a], x), {item, k, v}]),
    Info0 = jrx:info(new_table([trim])),
    true = jrx:delete_all_objects(T),
    ?assertEqual(0, jrx:info(T, size)),
    ?assertEqual('$end_of_table', jrx:first(T)),
    ?assertEqual([], jrx:tab2list_internal(T)),
    Tree = proplists:get_value(tree, jrx:info(T)),
    ?assertEqual([{alloc, 0}, {size, 0}, {nodecount, 0}],
                 [P || {K, _} = P <- Tree, K =/= env]),
    %% Only the name, the defaults and the common fields remain.
    ?assertEqual(proplists:get_value(env, proplists:get_value(tree, Info0)),
                 proplists:get_value(env, Tree)),
    %% The common fields of the first cs record are kept.
    R = cs([d], {e3, e4}, [], []),
    true = jrx:insert(T, R),
    ?assertEqual([expected(R, {c3, c4}, htag([d]))], jrx:lookup(T, [d])),
    ?assertEqual({cs_trim, 16#3F, 16#F}, stored(T, [d])).

options_table_test() ->
    ?assertEqual(6, proplists:get_value(exspos, cs_options([]))).

%% The word count of a shallow form is the VM's own flat size for every
%% kind of term a record may hold (large maps excepted, estimated).
shallow_words_test() ->
    T = new_table([]),
    Big = <<0:(8 * 200)>>,
    <<_:8, Sub:100/binary, _/binary>> = Big,
    Values = [1.5, 1 bsl 62, 1 bsl 64, -(1 bsl 200), 1 bsl 1000, <<"abc">>, <<0:(8 * 64)>>,
              <<0:(8 * 65)>>, Big, Sub, <<1:3>>, <<0:(8 * 100), 1:5>>,
              #{a => 1, b => [1, 2]}, make_ref(), self(), fun() -> ok end, fun lists:seq/2,
              jrx:new_internal(x, []), {a, "str"}, [1 | 2], {[], {{}}}],
    [begin
         R = cs([p], {e3, e4}, [V], []),
         true = jrx:insert(T, R),
         {cs_shallow, Words, Body} = stored(T, [p]),
         ?assertEqual({V, erts_debug:flat_size(Body)}, {V, Words})
     end || V <- Values].
