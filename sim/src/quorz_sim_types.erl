%% Values of the daemon's leaves: the value terms of the wire (integers,
%% binaries, kind-tagged tuples), checked against the leaf's type as the
%% schema streams describe it (built-in types by name, derived types by
%% namespace and name), and read from their text forms.
-module(quorz_sim_types).

-export([check/2, from_text/2, to_text/2, type_of/1]).

-define(Y, quorz_sim_yang).

%% The type of a leaf or leaf-list node: {Ns, Name} or none.
type_of(#{type := T}) -> T.

%% ok when V is a value of the node's type, else {error, Text}.
check(#{kind := leaf_list} = Node, V) when is_list(V) ->
    Item = item_type(type_of(Node)),
    first_error([check_type(Item, E) || E <- V]);
check(#{kind := leaf, vtype := 2}, V) ->
    %% an empty leaf carries no value: its presence is the tag
    case V of
        [_ | T] when is_integer(T) -> ok;
        _ -> {error, "an empty leaf takes no value"}
    end;
check(Node, V) ->
    case type_of(Node) of
        none -> ok;
        T -> with_node_restrictions(Node, V, check_type(T, V))
    end.

%% The value of a text in the node's type: {ok, V} or {error, Text}.
from_text(#{kind := leaf_list} = Node, Text) ->
    Item = item_type(type_of(Node)),
    Parts = string:lexemes(Text, " \t\n"),
    Vs = [from_text_type(Item, iolist_to_binary(P)) || P <- Parts],
    case [E || {error, E} <- Vs] of
        [] -> {ok, [V || {ok, V} <- Vs]};
        [E | _] -> {error, E}
    end;
from_text(Node, Text) ->
    case type_of(Node) of
        none -> {error, "the node takes no value"};
        T ->
            case from_text_type(T, iolist_to_binary(Text)) of
                {ok, V} ->
                    case with_node_restrictions(Node, V, ok) of
                        ok -> {ok, V};
                        Err -> Err
                    end;
                Err ->
                    Err
            end
    end.

%% A readable text of a value of the node (for the daemon's report lines).
to_text(Node, V) ->
    case catch text_of(type_of(Node), V) of
        {ok, T} -> T;
        _ -> quorz_sim_model:format_value(V)
    end.

first_error(Results) ->
    case [E || {error, _} = E <- Results] of
        [] -> ok;
        [E | _] -> E
    end.

item_type({Ns, Name}) ->
    case ?Y:type(Ns, Name) of
        {list, _, _, {INs, IName}} -> {INs, IName};
        _ -> {Ns, Name}
    end;
item_type(none) -> none.

%% Restrictions the library does not hold (binary lengths).
with_node_restrictions(_Node, _V, {error, _} = E) -> E;
with_node_restrictions(#{path := Path}, V, ok) ->
    Checks = [check_length(Ranges, size_of(V)) || {length, Ranges} <- ?Y:restrictions(lib_path(Path))],
    first_error(Checks);
with_node_restrictions(_Node, _V, ok) -> ok.

lib_path(Path) -> [[Ns | Tag] || {Ns, Tag} <- Path].

size_of({39, B}) -> byte_size(B);
size_of(B) when is_binary(B) -> length(unicode:characters_to_list(B));
size_of(_) -> 0.

%% ---- checking ----

check_type({0, Name}, V) -> check_builtin(Name, V);
check_type({Ns, Name}, V) ->
    case ?Y:type(Ns, Name) of
        undefined -> {error, "unknown type " ++ binary_to_list(Name)};
        Def -> check_derived(Def, V)
    end;
check_type(none, _V) -> ok.

int_range(<<"int8">>) -> {6, -128, 127};
int_range(<<"int16">>) -> {7, -32768, 32767};
int_range(<<"int32">>) -> {8, -2147483648, 2147483647};
int_range(<<"int64">>) -> {9, -9223372036854775808, 9223372036854775807};
int_range(<<"uint8">>) -> {10, 0, 255};
int_range(<<"uint16">>) -> {11, 0, 65535};
int_range(<<"uint32">>) -> {12, 0, 4294967295};
int_range(<<"uint64">>) -> {13, 0, 18446744073709551615};
int_range(_) -> none.

bad(What) -> {error, "not a value of type " ++ What}.

check_builtin(Name, V) ->
    case int_range(Name) of
        {Kind, Lo, Hi} ->
            case int_payload(Kind, V) of
                {ok, N} when N >= Lo, N =< Hi -> ok;
                _ -> bad(binary_to_list(Name))
            end;
        none ->
            case ok_builtin(Name, V) of
                true -> ok;
                false -> bad(binary_to_list(Name))
            end
    end.

int_payload(8, N) when is_integer(N) -> {ok, N};
int_payload(8, {8, N}) when is_integer(N) -> {ok, N};
int_payload(K, {K, N}) when is_integer(N) -> {ok, N};
int_payload(_, _) -> error.

ok_builtin(<<"string">>, V) -> is_binary(V);
ok_builtin(<<"boolean">>, V) -> is_boolean(V);
ok_builtin(<<"binary">>, V) -> match(V, fun({39, B}) -> is_binary(B) end);
ok_builtin(<<"instance-identifier">>, V) -> match(V, fun({34, L}) -> is_list(L) end);
ok_builtin(<<"inetAddressIPv4">>, V) -> ipv4(V);
ok_builtin(<<"inetAddressIPv6">>, V) -> ipv6(V);
ok_builtin(<<"inetAddressIP">>, V) -> ipv4(V) orelse ipv6(V);
ok_builtin(<<"ipv4Prefix">>, V) -> match(V, fun({40, {A, L}}) -> ipv4(A) andalso plen(L, 32) end);
ok_builtin(<<"ipv6Prefix">>, V) -> match(V, fun({41, {A, L}}) -> ipv6(A) andalso plen(L, 128) end);
ok_builtin(<<"ipPrefix">>, V) -> ok_builtin(<<"ipv4Prefix">>, V) orelse ok_builtin(<<"ipv6Prefix">>, V);
ok_builtin(<<"dateTime">>, V) -> match(V, fun({19, T}) -> tuple_size(T) =:= 9 end);
ok_builtin(<<"dottedQuad">>, V) -> match(V, fun({46, <<_:4/binary>>}) -> true end);
ok_builtin(<<"hexString">>, V) -> match(V, fun({47, B}) -> is_binary(B) end);
ok_builtin(<<"oid">>, V) -> match(V, fun({38, B}) -> is_binary(B) end);
ok_builtin(_Other, _V) -> true.

match(V, F) ->
    try F(V) catch error:function_clause -> false end.

ipv4({A, B, C, D}) -> lists:all(fun(X) -> is_integer(X) andalso X >= 0 andalso X =< 255 end,
                                [A, B, C, D]);
ipv4(_) -> false.
ipv6(T) when is_tuple(T), tuple_size(T) =:= 8 ->
    lists:all(fun(X) -> is_integer(X) andalso X >= 0 andalso X =< 65535 end, tuple_to_list(T));
ipv6(_) -> false.
plen(L, Max) -> is_integer(L) andalso L >= 0 andalso L =< Max.

check_derived({number, BaseNs, Base, Ranges}, V) ->
    case check_type({BaseNs, Base}, V) of
        ok -> in_ranges(payload(V), Ranges, "out of range");
        E -> E
    end;
check_derived({string, BaseNs, Base, Details}, V) ->
    case check_type({BaseNs, Base}, V) of
        ok ->
            Lengths = element(1, Details),
            case check_length(Lengths, size_of(V)) of
                ok when tuple_size(Details) >= 2 -> check_patterns(element(2, Details), V);
                Other -> Other
            end;
        E -> E
    end;
check_derived({enum, _, _, Entries}, V) ->
    case V of
        {28, N} -> bool_err(lists:keymember(N, 2, Entries), "not a value of the enumeration");
        _ -> bad("enumeration")
    end;
check_derived({idref, _, _, Entries}, V) ->
    case V of
        {44, {Ns, Id}} ->
            bool_err([E || {_, ENs, EId} = E <- Entries, ENs =:= Ns, EId =:= Id] =/= [],
                     "not an identity of the identityref's bases");
        _ -> bad("identityref")
    end;
check_derived({bits, _, _, {Size, Entries}}, V) ->
    Allowed = lists:foldl(fun({_, P}, M) -> M bor (1 bsl P) end, 0, Entries),
    case bits_value(Size, V) of
        {ok, M} -> bool_err(M band bnot Allowed =:= 0, "a bit that the type does not name");
        error -> bad("bits")
    end;
check_derived({decimal64, _, _, {FD, Ranges}}, V) ->
    case V of
        {43, {N, FD}} when is_integer(N) -> in_ranges(N, [{payload(L), payload(H), F}
                                                        || {L, H, F} <- Ranges], "out of range");
        _ -> bad("decimal64 with " ++ integer_to_list(FD) ++ " fraction digits")
    end;
check_derived({union, _, _, Members}, V) ->
    case lists:any(fun(T) -> check_type(T, V) =:= ok end, Members) of
        true -> ok;
        false -> bad("union")
    end;
check_derived({list, _, _, Item}, V) when is_list(V) ->
    first_error([check_type(Item, E) || E <- V]);
check_derived({Deriv, BaseNs, Base, _}, V) when Deriv =:= none; Deriv =:= display_hint;
                                               Deriv =:= list_restr ->
    case Base of
        <<>> -> ok;
        _ -> check_type({BaseNs, Base}, V)
    end;
check_derived(_, _V) ->
    ok.

bits_value(32, {29, M}) when is_integer(M) -> {ok, M};
bits_value(64, {30, M}) when is_integer(M) -> {ok, M};
bits_value(_, {50, B}) when is_binary(B) ->
    {ok, lists:foldl(fun({I, Byte}, M) -> M bor (Byte bsl (8 * I)) end, 0,
                     lists:zip(lists:seq(0, byte_size(B) - 1), binary_to_list(B)))};
bits_value(_, _) -> error.

bool_err(true, _) -> ok;
bool_err(false, Text) -> {error, Text}.

payload({_, N}) when is_integer(N) -> N;
payload({43, {N, _}}) -> N;
payload(N) -> N.

in_ranges(_N, [], _What) -> ok;
in_ranges(N, Ranges, What) ->
    In = fun({Lo, Hi, F}) ->
                 LoOk = Lo =:= not_found orelse payload(Lo) < N orelse
                     (F band 1 =/= 0 andalso payload(Lo) =:= N),
                 HiOk = Hi =:= not_found orelse N < payload(Hi) orelse
                     (F band 4 =/= 0 andalso payload(Hi) =:= N),
                 LoOk andalso HiOk
         end,
    bool_err(lists:any(In, Ranges), What).

check_length([], _Len) -> ok;
check_length(Ranges, Len) ->
    bool_err(lists:any(fun({Lo, Hi}) -> (Lo =:= not_found orelse Lo =< Len) andalso
                                            (Hi =:= not_found orelse Len =< Hi) end, Ranges),
             "length out of range").

check_patterns(Patterns, V) ->
    first_error([pattern(Re, Inv, V) || {pattern, Re, Inv} <- Patterns]).

pattern(Re, Inverted, V) ->
    case compiled(Re) of
        none -> ok;
        MP ->
            Match = re:run(V, MP, [{capture, none}]) =:= match,
            case Match =/= (Inverted =:= true) of
                true -> ok;
                false -> {error, "does not match the pattern " ++ binary_to_list(Re)}
            end
    end.

%% YANG patterns are anchored regular expressions; the ones the VM's engine
%% cannot compile are not checked.
compiled(Re) ->
    Key = {quorz_sim_pattern, Re},
    case persistent_term:get(Key, undefined) of
        undefined ->
            MP = case re:compile([<<"^(?:">>, Re, <<")$">>], [unicode, ucp, dollar_endonly]) of
                     {ok, C} -> C;
                     {error, _} -> none
                 end,
            persistent_term:put(Key, MP),
            MP;
        MP ->
            MP
    end.

%% ---- text forms ----

from_text_type({0, Name}, T) -> builtin_text(Name, T);
from_text_type({Ns, Name}, T) ->
    case ?Y:type(Ns, Name) of
        undefined -> {error, "unknown type " ++ binary_to_list(Name)};
        Def ->
            case derived_text(Def, T) of
                {ok, V} ->
                    case check_derived(Def, V) of
                        ok -> {ok, V};
                        E -> E
                    end;
                E ->
                    E
            end
    end;
from_text_type(none, _T) -> {error, "the node takes no value"}.

builtin_text(Name, T) ->
    case int_range(Name) of
        {Kind, Lo, Hi} ->
            case parse_int(string:trim(T), Lo < 0) of
                {ok, N} when N >= Lo, N =< Hi ->
                    {ok, case Kind of 8 -> N; _ -> {Kind, N} end};
                _ ->
                    {error, "\"" ++ binary_to_list(T) ++ "\" is not a value of type "
                     ++ binary_to_list(Name)}
            end;
        none ->
            case catch other_text(Name, T) of
                {ok, V} -> {ok, V};
                _ -> {error, "\"" ++ binary_to_list(T) ++ "\" is not a value of type "
                      ++ binary_to_list(Name)}
            end
    end.

parse_int(<<"+", R/binary>>, true) -> digits(R, 1);
parse_int(<<"-", R/binary>>, true) -> digits(R, -1);
parse_int(R, _) -> digits(R, 1).

digits(<<>>, _) -> error;
digits(R, Sign) ->
    case re:run(R, "^[0-9]+$", [{capture, none}]) of
        match -> {ok, Sign * binary_to_integer(R)};
        nomatch -> error
    end.

other_text(<<"string">>, T) -> {ok, T};
other_text(<<"boolean">>, T) ->
    case string:trim(T) of
        B when B =:= <<"true">>; B =:= <<"1">> -> {ok, true};
        B when B =:= <<"false">>; B =:= <<"0">> -> {ok, false}
    end;
other_text(<<"binary">>, T) -> {ok, {39, base64:decode(T)}};
other_text(<<"inetAddressIPv4">>, T) -> inet:parse_ipv4strict_address(binary_to_list(T));
other_text(<<"inetAddressIPv6">>, T) -> inet:parse_ipv6strict_address(binary_to_list(T));
other_text(<<"inetAddressIP">>, T) -> inet:parse_strict_address(binary_to_list(T));
other_text(<<"ipv4Prefix">>, T) -> prefix(40, T);
other_text(<<"ipv6Prefix">>, T) -> prefix(41, T);
other_text(<<"ipPrefix">>, T) ->
    case binary:match(T, <<":">>) of
        nomatch -> prefix(40, T);
        _ -> prefix(41, T)
    end;
other_text(<<"dottedQuad">>, T) ->
    {ok, {A, B, C, D}} = inet:parse_ipv4strict_address(binary_to_list(T)),
    {ok, {46, <<A, B, C, D>>}};
other_text(<<"hexString">>, T) ->
    {ok, {47, << <<(binary_to_integer(H, 16))>> || H <- binary:split(T, <<":">>, [global]),
                                                     H =/= <<>> >>}};
other_text(<<"dateTime">>, T) -> date_time(T).

prefix(Kind, T) ->
    [A, L] = binary:split(T, <<"/">>),
    {ok, Addr} = case Kind of
                     40 -> inet:parse_ipv4strict_address(binary_to_list(A));
                     41 -> inet:parse_ipv6strict_address(binary_to_list(A))
                 end,
    {ok, {Kind, {Addr, binary_to_integer(L)}}}.

date_time(T) ->
    {match, [Y, Mo, D, H, Mi, S, Frac, Tz]} =
        re:run(T, "^(-?[0-9]{4,})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
               "(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})?$", [{capture, all_but_first, binary}]),
    Us = case Frac of
             <<>> -> 0;
             <<".", F/binary>> -> binary_to_integer(binary:part(<<F/binary, "000000">>, 0, 6))
         end,
    {TzH, TzM} = case Tz of
                     <<>> -> {[], 0};
                     <<"Z">> -> {0, 0};
                     <<"-00:00">> -> {[], 0};
                     <<Sign, TH:2/binary, ":", TM:2/binary>> ->
                         Sg = case Sign of $- -> -1; _ -> 1 end,
                         {Sg * binary_to_integer(TH), binary_to_integer(TM)}
                 end,
    {ok, {19, {binary_to_integer(Y), binary_to_integer(Mo), binary_to_integer(D),
               binary_to_integer(H), binary_to_integer(Mi), binary_to_integer(S), Us, TzH, TzM}}}.

derived_text({number, BaseNs, Base, _}, T) -> from_text_type({BaseNs, Base}, T);
derived_text({string, BaseNs, Base, _}, T) -> from_text_type({BaseNs, Base}, T);
derived_text({enum, _, _, Entries}, T) ->
    case lists:keyfind(T, 1, Entries) of
        {_, N} -> {ok, {28, N}};
        false -> {error, "\"" ++ binary_to_list(T) ++ "\" is not a value of the enumeration"}
    end;
derived_text({idref, _, _, Entries}, T) ->
    Short = fun(Full) -> lists:last(binary:split(Full, <<":">>)) end,
    Found = [E || {Full, _, _} = E <- Entries, Full =:= T]
        ++ case [E || {Full, _, _} = E <- Entries, Short(Full) =:= T] of
               [One] -> [One];
               _ -> []
           end,
    case Found of
        [{_, Ns, Id} | _] -> {ok, {44, {Ns, Id}}};
        [] -> {error, "\"" ++ binary_to_list(T) ++ "\" is not an identity of the identityref"}
    end;
derived_text({bits, _, _, {Size, Entries}}, T) ->
    Names = string:lexemes(T, " \t\n"),
    Pos = [lists:keyfind(iolist_to_binary(N), 1, Entries) || N <- Names],
    case lists:member(false, Pos) of
        true -> {error, "\"" ++ binary_to_list(T) ++ "\" names a bit the type does not have"};
        false ->
            M = lists:foldl(fun({_, P}, Acc) -> Acc bor (1 bsl P) end, 0, Pos),
            {ok, case Size of
                     32 -> {29, M};
                     64 -> {30, M};
                     _ -> {50, <<M:Size/little>>}
                 end}
    end;
derived_text({decimal64, _, _, {FD, _}}, T) ->
    case re:run(string:trim(T), "^([+-]?)([0-9]*)(?:\\.([0-9]*))?$",
                [{capture, all_but_first, binary}]) of
        {match, [Sign, Int, Frac | _]} when byte_size(Frac) =< FD, Int =/= <<>> orelse Frac =/= <<>> ->
            Digits = <<Int/binary, Frac/binary, (binary:copy(<<"0">>, FD - byte_size(Frac)))/binary>>,
            N = binary_to_integer(<<"0", Digits/binary>>),
            {ok, {43, {case Sign of <<"-">> -> -N; _ -> N end, FD}}};
        {match, [Sign, Int]} when Int =/= <<>> ->
            N = binary_to_integer(Int) * pow10(FD),
            {ok, {43, {case Sign of <<"-">> -> -N; _ -> N end, FD}}};
        _ ->
            {error, "\"" ++ binary_to_list(T) ++ "\" is not a decimal64 with "
             ++ integer_to_list(FD) ++ " fraction digits"}
    end;
derived_text({union, _, _, Members}, T) ->
    case [V || M <- Members, {ok, V} <- [from_text_type(M, T)]] of
        [V | _] -> {ok, V};
        [] -> {error, "\"" ++ binary_to_list(T) ++ "\" is not a value of any member of the union"}
    end;
derived_text({_, BaseNs, Base, _}, T) when Base =/= <<>> ->
    from_text_type({BaseNs, Base}, T);
derived_text(_, T) ->
    {error, "\"" ++ binary_to_list(T) ++ "\" cannot be read for this type"}.

pow10(0) -> 1;
pow10(N) -> 10 * pow10(N - 1).

%% ---- printing ----

text_of({Ns, Name}, V) when Ns =/= 0 ->
    case {?Y:type(Ns, Name), V} of
        {{enum, _, _, Entries}, {28, N}} ->
            {Text, N} = lists:keyfind(N, 2, Entries),
            {ok, binary_to_list(Text)};
        {{idref, _, _, Entries}, {44, {INs, Id}}} ->
            [Full | _] = [F || {F, A, B} <- Entries, A =:= INs, B =:= Id],
            {ok, binary_to_list(Full)};
        {{decimal64, _, _, {FD, _}}, {43, {N, FD}}} ->
            S = integer_to_list(abs(N) + pow10(FD)),
            {IntPart, FracPart} = lists:split(length(S) - FD, S),
            Int = integer_to_list(list_to_integer(IntPart) - 1),
            {ok, [case N < 0 of true -> "-"; false -> "" end, Int, ".", FracPart]};
        _ ->
            error
    end;
text_of(_, {A, B, C, D}) when is_integer(A) ->
    {ok, inet:ntoa({A, B, C, D})};
text_of(_, V) when is_boolean(V) ->
    {ok, atom_to_list(V)};
text_of(_, _) ->
    error.
