%% Records and tables shared by the jrx suites: the default cs and exs
%% records, table constructors, random records and what a lookup must give
%% back for an inserted record.
-module(jrx_test_records).

-export([default_cs/0, default_exs/0, cs_options/1, new_table/1, cs/4, doc/2,
         expected/3, random_record/1, random_path/1, random_value/1, htag/1,
         fresh_name/1]).

-define(CS_ARITY, 12).

%% The default cs record: {cs, Key, HTag, E3, E4, Exs, F6 .. F11}.
default_cs() ->
    list_to_tuple([cs, [], [], undefined, undefined, default_exs()] ++
                  [list_to_atom("d" ++ integer_to_list(I)) || I <- lists:seq(6, ?CS_ARITY - 1)]).

%% The default exs record: {exs, Key, X2 .. X5}.
default_exs() ->
    {exs, [], x2, x3, x4, x5}.

%% Options of a table holding cs records with the defaults above; Flags are
%% added as they are (trim, compressed, ...).
cs_options(Flags) ->
    Flags ++ [{default_cs, default_cs()}, {default_exs, default_exs()}, {exspos, 6}].

%% An anonymous table with the cs defaults and the given flags.
new_table(Flags) ->
    jrx:new_internal(anon, cs_options(Flags)).

%% A cs record at Path with the given fields 6.. (the rest from the
%% default) and exs fields 2.. (likewise).
cs(Path, {E3, E4}, Fields, ExsFields) ->
    Exs = overlay(default_exs(), 3, ExsFields),
    R0 = setelement(6, setelement(5, setelement(4, setelement(3, setelement(2, default_cs(), Path),
                                                             htag(Path)), E3), E4), Exs),
    overlay(R0, 7, Fields).

doc(Path, Body) ->
    {doc, {doc, Path}, Body}.

%% The hashed tag the records of a path carry.
htag([]) -> [];
htag([Leaf | _] = Path) -> [length(Path) | Leaf].

overlay(Tuple, _From, []) -> Tuple;
overlay(Tuple, From, [keep | Rest]) -> overlay(Tuple, From + 1, Rest);
overlay(Tuple, From, [V | Rest]) -> overlay(setelement(From, Tuple, V), From + 1, Rest).

%% What a lookup of Key must return for record Rec inserted under it, given
%% the table's common fields {C3, C4} (from the table's first cs record) and
%% the htag of the record's node: a cs record whose exs element is a tuple
%% gets key, htag and common fields from the table and its exs key set to
%% Key; every other record comes back as inserted.
expected(Rec, {C3, C4}, NodeHtag) when element(1, Rec) =:= cs,
                                        tuple_size(Rec) =:= ?CS_ARITY,
                                        is_list(element(2, Rec)),
                                        is_tuple(element(6, Rec)) ->
    Key = element(2, Rec),
    Exs0 = element(6, Rec),
    Exs = if tuple_size(Exs0) >= 2 -> setelement(2, Exs0, Key); true -> Exs0 end,
    setelement(6, setelement(5, setelement(4, setelement(3, Rec, NodeHtag), C3), C4), Exs);
expected(Rec, _Common, _NodeHtag) ->
    Rec.

%% A random record: a cs record (fields mostly equal to the defaults), a doc
%% record, a keyed record, or a record whose key is a path.
random_record(State) ->
    case rand:uniform(10) of
        N when N =< 5 ->
            Path = random_path(State),
            Fields = [field(I) || I <- lists:seq(6, ?CS_ARITY - 1)],
            ExsFields = [field(I) || I <- lists:seq(2, 5)],
            R = cs(Path, {random_value(2), random_value(2)}, Fields, ExsFields),
            case rand:uniform(12) of
                1 -> setelement(6, R, not_a_tuple);
                2 -> setelement(6, R, {other_exs, Path, 1});
                3 -> setelement(6, R, {});
                _ -> R
            end;
        N when N =< 7 ->
            doc(random_path(State), random_value(3));
        8 ->
            {thing, random_path(State), random_value(2), random_value(1)};
        _ ->
            {item, random_key(), random_value(3)}
    end.

field(_) ->
    case rand:uniform(10) of
        N when N =< 7 -> keep;
        _ -> random_value(2)
    end.

%% A leaf-first path of 0 to 4 tags drawn from a small set, so that paths
%% share prefixes and records land on existing nodes.
random_path(_State) ->
    Tags = [alpha, beta, gamma, delta, [1 | 7], [1 | 3], [2 | 3], 42],
    [lists:nth(rand:uniform(length(Tags)), Tags) || _ <- lists:seq(1, rand:uniform(5) - 1)].

random_key() ->
    case rand:uniform(5) of
        1 -> rand:uniform(100);
        2 -> {key, rand:uniform(50)};
        3 -> list_to_binary(integer_to_list(rand:uniform(50)));
        4 -> float(rand:uniform(20));
        _ -> list_to_atom("k" ++ integer_to_list(rand:uniform(50)))
    end.

%% A random term of the given depth: atoms, integers (small, negative,
%% big), floats, binaries (small and large), strings, tuples, maps.
random_value(0) ->
    case rand:uniform(8) of
        1 -> rand:uniform(1000) - 500;
        2 -> 1 bsl (60 + rand:uniform(100));
        3 -> rand:uniform() * 100;
        4 -> list_to_atom("v" ++ integer_to_list(rand:uniform(20)));
        5 -> crypto_free_bytes(rand:uniform(20));
        6 -> crypto_free_bytes(64 + rand:uniform(200));
        7 -> "str" ++ integer_to_list(rand:uniform(9));
        _ -> float(rand:uniform(3))
    end;
random_value(D) ->
    case rand:uniform(5) of
        1 -> list_to_tuple([random_value(D - 1) || _ <- lists:seq(1, rand:uniform(4))]);
        2 -> [random_value(D - 1) || _ <- lists:seq(1, rand:uniform(4) - 1)];
        3 -> maps:from_list([{random_value(0), random_value(D - 1)} || _ <- lists:seq(1, 3)]);
        _ -> random_value(0)
    end.

crypto_free_bytes(N) ->
    list_to_binary([rand:uniform(256) - 1 || _ <- lists:seq(1, N)]).

%% A table name not used before in this VM.
fresh_name(Prefix) ->
    list_to_atom(Prefix ++ "_" ++ integer_to_list(erlang:unique_integer([positive]))).
