%% Shape checks of the terms a data provider may send: value terms, keypath
%% terms, error terms and the values of the AAA leaves. Each returns true or
%% false; the callers turn false into a report.
-module(quorz_sim_check).

-export([value_term/1, keypath_term/1, error_term/1, leaf_value/2, key_value/2, error_codes/0]).

-define(U32(X), (is_integer(X) andalso X >= 0 andalso X =< 16#FFFFFFFF)).
-define(I32(X), (is_integer(X) andalso X >= -16#80000000 andalso X =< 16#7FFFFFFF)).
-define(U64(X), (is_integer(X) andalso X >= 0 andalso X =< 16#FFFFFFFFFFFFFFFF)).
-define(I64(X), (is_integer(X) andalso X >= -16#8000000000000000
                 andalso X =< 16#7FFFFFFFFFFFFFFF)).

%% The error code atoms a provider may send in an error term.
error_codes() ->
    [in_use, resource_denied, inconsistent_value, access_denied, application,
     application_internal, proto_usage, internal, data_missing, interrupt, undefined].

%% True when T is a value term the library can send.
value_term(I) when is_integer(I) -> ?I32(I);
value_term(F) when is_float(F) -> true;
value_term(B) when is_binary(B) -> true;
value_term(A) when is_atom(A) -> true;
value_term([Ns | Tag]) when is_integer(Tag) -> ?U32(Ns) andalso ?U32(Tag);
value_term(L) when is_list(L) -> proper_list(L) andalso lists:all(fun value_term/1, L);
value_term({A, B, C, D}) -> lists:all(fun(X) -> is_integer(X) andalso X >= 0 andalso X =< 255 end,
                                      [A, B, C, D]);
value_term(T) when is_tuple(T), tuple_size(T) =:= 8 ->
    lists:all(fun(X) -> is_integer(X) andalso X >= 0 andalso X =< 65535 end, tuple_to_list(T));
value_term({K, V}) -> tagged(K, V);
value_term(_) -> false.

tagged(6, V) -> is_integer(V) andalso V >= -128 andalso V =< 127;
tagged(7, V) -> is_integer(V) andalso V >= -32768 andalso V =< 32767;
tagged(8, V) -> ?I32(V);
tagged(9, V) -> ?I64(V);
tagged(10, V) -> is_integer(V) andalso V >= 0 andalso V =< 255;
tagged(11, V) -> is_integer(V) andalso V >= 0 andalso V =< 65535;
tagged(12, V) -> ?U32(V);
tagged(13, V) -> ?U64(V);
tagged(18, {P, N}) -> is_atom(P) andalso is_atom(N);
tagged(19, T) -> is_tuple(T) andalso tuple_size(T) =:= 9;
tagged(20, T) -> is_tuple(T) andalso tuple_size(T) =:= 5;
tagged(23, T) -> is_tuple(T) andalso tuple_size(T) =:= 6;
tagged(27, T) -> is_tuple(T) andalso tuple_size(T) =:= 7;
tagged(28, V) -> ?I32(V);
tagged(29, V) -> ?U32(V);
tagged(30, V) -> ?U64(V);
tagged(34, Kp) -> keypath_term(Kp);
tagged(38, B) -> is_binary(B) andalso byte_size(B) rem 4 =:= 0;
tagged(39, B) -> is_binary(B);
tagged(K, {Addr, Len}) when K =:= 40; K =:= 48 -> value_term(Addr) andalso tuple_size(Addr) =:= 4
                                                   andalso is_integer(Len);
tagged(K, {Addr, Len}) when K =:= 41; K =:= 49 -> value_term(Addr) andalso tuple_size(Addr) =:= 8
                                                   andalso is_integer(Len);
tagged(43, {V, D}) -> ?I64(V) andalso ?U32(D);
tagged(44, {Ns, Id}) -> ?U32(Ns) andalso ?U32(Id);
tagged(46, B) -> is_binary(B) andalso byte_size(B) =:= 4;
tagged(47, B) -> is_binary(B);
tagged(50, B) -> is_binary(B);
tagged(_, _) -> false.

proper_list([]) -> true;
proper_list([_ | T]) -> proper_list(T);
proper_list(_) -> false.

%% True when T is a leaf-first keypath term: tags, [Ns | Tag] cells and key
%% tuples of at most 9 value terms, at most 20 elements.
keypath_term(Kp) when is_list(Kp) ->
    proper_list(Kp) andalso length(Kp) =< 20 andalso lists:all(fun keypath_elem/1, Kp);
keypath_term(_) ->
    false.

keypath_elem(Tag) when is_integer(Tag) -> ?U32(Tag);
keypath_elem([Ns | Tag]) when is_integer(Tag) -> ?U32(Ns) andalso ?U32(Tag);
keypath_elem(Keys) when is_tuple(Keys), tuple_size(Keys) =< 9 ->
    lists:all(fun value_term/1, tuple_to_list(Keys));
keypath_elem(_) -> false.

%% True when T is the error term of an error reply:
%% {CodeAtom, Apptag, Text} or {CodeAtom, Apptag, Text, {{hxml, List}, Flags}}.
error_term({Code, Apptag, Text}) ->
    lists:member(Code, error_codes()) andalso apptag(Apptag) andalso error_text(Text);
error_term({Code, Apptag, Text, {{hxml, L}, Flags}}) when is_list(L), is_integer(Flags) ->
    proper_list(L) andalso error_term({Code, Apptag, Text});
error_term(_) ->
    false.

apptag(undefined) -> true;
apptag([Ns | Tag]) -> ?U32(Ns) andalso ?U32(Tag);
apptag(_) -> false.

error_text(undefined) -> true;
error_text(B) -> is_binary(B).

%% True when V is a reply value of the right kind for an AAA leaf kind.
leaf_value(string, V) -> is_binary(V);
leaf_value(int32, V) -> ?I32(V);
leaf_value(optional_int32, not_found) -> true;
leaf_value(optional_int32, V) -> ?I32(V);
leaf_value(uint32, {12, V}) -> ?U32(V);
leaf_value(ops, V) -> is_binary(V) andalso byte_size(V) >= 1 andalso byte_size(V) =< 32;
leaf_value(action, {28, V}) -> lists:member(V, [0, 1, 2]);
leaf_value(_, _) -> false.

%% True when K is a key of the given table in the form the provider sends:
%% a text for users and groups, a C_UINT32 for rules.
key_value(T, K) when T =:= user; T =:= group -> is_binary(K);
key_value(_Rule, {12, N}) -> ?U32(N);
key_value(_, _) -> false.
