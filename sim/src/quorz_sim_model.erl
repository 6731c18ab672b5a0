%% The AAA data model as the simulated daemon knows it: namespace, name
%% hashes, the four lists with their leaves and value kinds, and the keypath
%% terms and path texts built from it. The schema streams (quorz_sim_schema)
%% and the scenario runner both read it from here.
-module(quorz_sim_model).

-export([ns/0, prefix/0, uri/0, top/0, tables/0, table/1, leaf/2, names/0, tree/0,
         types/0, list_path/1, entry_path/2, leaf_path/3, key_term/2, format_path/1,
         format_value/1, tag_name/1]).

-define(NS, 1745673955).
-define(TOP_TAG, 1390021617).

%% Namespace hash, prefix and URI of the AAA model.
ns() -> ?NS.
prefix() -> <<"aaa">>.
uri() -> <<"http://quorz.example.com/ns/aaa">>.

%% The top-level container that holds the four lists.
top() -> {aaa, ?TOP_TAG}.

%% Table names in the order the scenarios walk them.
tables() -> [user, group, cmdrule, datarule].

%% A table: its list tag, its key leaf and its leaves as {Name, Tag, Kind}.
%% Kinds: string (C_BUF/C_STR term, a binary), int32 (bare integer),
%% optional_int32 (integer or not_found), uint32 ({12, N}), ops (binary in the
%% operation type's text form), action ({28, 0..2}).
table(user) ->
    #{list => 1529217067, key => name,
      leaves => [{name, 1998270519, string}, {uid, 1587813883, int32},
                 {gid, 1021704153, int32}, {info, 880727685, string},
                 {home, 825792753, string}, {shell, 1609979376, string}]};
table(group) ->
    #{list => 1540685982, key => name,
      leaves => [{name, 1998270519, string}, {gid, 1021704153, optional_int32},
                 {members, 987101583, string}]};
table(cmdrule) ->
    #{list => 367587804, key => index, optype => <<"cmdOperationType">>,
      leaves => [{index, 827593980, uint32}, {context, 1600175075, string},
                 {command, 36215204, string}, {group, 1540685982, string},
                 {ops, 2113469886, ops}, {action, 571883887, action}]};
table(datarule) ->
    #{list => 1666319991, key => index, optype => <<"dataOperationType">>,
      leaves => [{index, 827593980, uint32}, {module, 1847615892, string},
                 {context, 1600175075, string}, {path, 550073427, string},
                 {group, 1540685982, string}, {ops, 2113469886, ops},
                 {action, 571883887, action}]}.

%% {Tag, Kind} of a leaf of a table; error when the table has no such leaf.
leaf(Table, Leaf) ->
    #{leaves := Leaves} = table(Table),
    case lists:keyfind(Leaf, 1, Leaves) of
        {Leaf, Tag, Kind} -> {Tag, Kind};
        false -> erlang:error({no_such_leaf, Table, Leaf})
    end.

%% Every (name, hash) pair of the model, each hash once.
names() ->
    {TopName, TopTag} = top(),
    Pairs = [{TopName, TopTag}]
        ++ [{T, maps:get(list, table(T))} || T <- tables()]
        ++ [{N, Tag} || T <- tables(), {N, Tag, _} <- maps:get(leaves, table(T))],
    lists:ukeysort(2, [{atom_to_binary(N), H} || {N, H} <- Pairs]).

%% Name of a tag hash, or "<hash>" when the model does not know it.
tag_name(Tag) ->
    case lists:keyfind(Tag, 2, names()) of
        {Name, Tag} -> binary_to_list(Name);
        false -> "<" ++ integer_to_list(Tag) ++ ">"
    end.

%% The node tree: {container, Tag, Children} | {list, Tag, KeyTags, Children}
%% | {leaf, Tag, VType, TypeNs, TypeName}.
tree() ->
    {_, TopTag} = top(),
    [{container, TopTag, [list_node(T) || T <- tables()]}].

list_node(T) ->
    #{list := ListTag, key := Key, leaves := Leaves} = table(T),
    {KeyTag, _} = leaf(T, Key),
    {list, ListTag, [KeyTag], [leaf_node(T, Tag, Kind) || {_, Tag, Kind} <- Leaves]}.

leaf_node(_T, Tag, string) -> {leaf, Tag, 5, 0, <<"string">>};
leaf_node(_T, Tag, int32) -> {leaf, Tag, 8, 0, <<"int32">>};
leaf_node(_T, Tag, optional_int32) -> {leaf, Tag, 8, 0, <<"int32">>};
leaf_node(_T, Tag, uint32) -> {leaf, Tag, 12, 0, <<"uint32">>};
leaf_node(T, Tag, ops) -> {leaf, Tag, 5, ?NS, maps:get(optype, table(T))};
leaf_node(_T, Tag, action) -> {leaf, Tag, 28, ?NS, <<"actionType">>}.

%% The derived types of the namespace, as type items of the namespace stream.
%% The two operation types are strings of 1 to 32 characters; the action is
%% an enumeration.
types() ->
    [{type, enum, <<"actionType">>, 0, <<>>,
      [{<<"accept">>, 0}, {<<"reject">>, 1}, {<<"accept_log">>, 2}]},
     {type, string, <<"cmdOperationType">>, 0, <<"string">>, {[{1, 32}]}},
     {type, string, <<"dataOperationType">>, 0, <<"string">>, {[{1, 32}]}}].

%% Leaf-first keypath term of a list: [ListTag, [Ns | TopTag]].
list_path(Table) ->
    {_, TopTag} = top(),
    [maps:get(list, table(Table)), [?NS | TopTag]].

%% Keypath of one entry: [{Key}, ListTag, [Ns | TopTag]].
entry_path(Table, Key) ->
    [{key_term(Table, Key)} | list_path(Table)].

%% Keypath of one leaf of an entry: [LeafTag, {Key}, ListTag, [Ns | TopTag]].
leaf_path(Table, Key, Leaf) ->
    {Tag, _} = leaf(Table, Leaf),
    [Tag | entry_path(Table, Key)].

%% Value term of a key: users and groups by name (a binary), rules by their
%% C_UINT32 index. A key already in term form is passed through.
key_term(Table, Key) when Table =:= user; Table =:= group ->
    iolist_to_binary(Key);
key_term(_Rule, {12, N}) when is_integer(N) ->
    {12, N};
key_term(_Rule, N) when is_integer(N) ->
    {12, N}.

%% Text of a leaf-first keypath term, top first: "/aaa/user{alice}/uid".
format_path(Kp) when is_list(Kp) ->
    lists:flatten([sep(E) ++ format_elem(E) || E <- lists:reverse(Kp)]);
format_path(Other) ->
    io_lib:format("~p", [Other]).

sep(Keys) when is_tuple(Keys) -> "";
sep(_) -> "/".

format_elem([_Ns | Tag]) when is_integer(Tag) -> tag_name(Tag);
format_elem(Tag) when is_integer(Tag) -> tag_name(Tag);
format_elem(Keys) when is_tuple(Keys) ->
    "{" ++ lists:join(" ", [format_value(K) || K <- tuple_to_list(Keys)]) ++ "}";
format_elem(Other) -> io_lib:format("~p", [Other]).

%% Readable text of a value term: integers and texts plainly, kind-tagged
%% integers by their number, anything else as an Erlang term.
format_value(I) when is_integer(I) -> integer_to_list(I);
format_value(B) when is_binary(B) -> binary_to_list(B);
format_value({K, I}) when is_integer(K), is_integer(I) -> integer_to_list(I);
format_value(Other) -> lists:flatten(io_lib:format("~p", [Other])).
