%% The data model the simulated daemon works with, built from the namespace
%% streams it serves (so that the daemon and the library read the same
%% schema): nodes by path, their kinds, keys, types, defaults and
%% callpoints; derived types by namespace and name; the name tables and
%% namespace prefixes. Built once at start and kept in a persistent term.
-module(quorz_sim_yang).

-compile({no_auto_import, [node/1]}).

-export([build/1, install/1, model/0, node/1, children/1, data_children/1, child_by_tag/3,
         child_by_name/3,
         tops/0, name/1, hash/1, prefix_ns/1, ns_prefix/1, ns_module/1, type/2,
         restrictions/1, callpoints/0, actionpoints/0, is_config/1, is_presence/1]).

%% Node flags the compiler sets beside the ones the library reads.
-define(F_LIST, 16#1).
-define(F_CONTAINER, 16#2).
-define(F_LEAF, 16#4).
-define(F_OPERATION, 16#8).
-define(F_PRESENCE, 16#10).
-define(F_CONFIG_FALSE, 16#20).
-define(F_NOTIFICATION, 16#40).
-define(F_INPUT, 16#200).
-define(F_OUTPUT, 16#400).
-define(F_LEAF_LIST, 16#2000).

%% Builds the model of a list of sources: {ok, Model} or {error, Text}.
build(Sources) ->
    try
        Names = lists:append([maps:get(names, S) || S <- Sources]),
        N2H = maps:from_list(Names),
        H2N = maps:from_list([{H, N} || {N, H} <- Names]),
        check_names(Names, N2H),
        Sections = lists:append([sections(maps:get(namespaces, S)) || S <- Sources]),
        M0 = #{nodes => #{}, tops => [], types => #{}, h2n => H2N, n2h => N2H,
               prefixes => #{}, ns_prefix => #{}, ns_module => #{}, restrictions => #{}},
        M1 = lists:foldl(fun section/2, M0, Sections),
        Restr = maps:from_list([{P, R} || S <- Sources, {P, R} <- maps:get(restrictions, S)]),
        {ok, M1#{restrictions := Restr}}
    catch
        throw:{model_error, Text} -> {error, Text}
    end.

check_names(Names, N2H) ->
    [throw({model_error,
            lists:flatten(io_lib:format("the name ~s has two hashes, ~b and ~b (a hash pinned "
                                        "in one schema file and not in another: compile the "
                                        "modules together in one quorz_yangc run)",
                                        [N, H, maps:get(N, N2H)]))})
     || {N, H} <- Names, maps:get(N, N2H) =/= H],
    ok.

install(Model) ->
    persistent_term:put(quorz_sim_model, Model).

model() ->
    persistent_term:get(quorz_sim_model).

node(Path) -> maps:get(Path, maps:get(nodes, model())).
children(#{children := C}) -> [node(P) || P <- C].

%% The children that hold data: leaves, leaf-lists, containers and lists,
%% not actions and notifications. Objects (a list entry's or container's
%% values) have one value per data child, in schema order.
data_children(Node) ->
    [C || C <- children(Node), is_data(C)].

is_data(#{kind := K}) -> not lists:member(K, [action, notification, input, output]).
tops() -> [node(P) || P <- maps:get(tops, model())].

%% The child of a node (none: the top level) with this tag, and namespace
%% when Ns is not 0: {ok, Node}, ambiguous or none.
child_by_tag(Parent, Tag, Ns) ->
    Cands = [N || N <- candidates(Parent), maps:get(tag, N) =:= Tag,
                  Ns =:= 0 orelse maps:get(ns, N) =:= Ns],
    one(Cands).

child_by_name(Parent, Name, Ns) ->
    case hash(Name) of
        0 -> none;
        Tag -> child_by_tag(Parent, Tag, Ns)
    end.

candidates(none) -> tops();
candidates(Parent) -> children(Parent).

one([N]) -> {ok, N};
one([]) -> none;
one(_) -> ambiguous.

name(Hash) -> maps:get(Hash, maps:get(h2n, model()), undefined).
hash(Name) -> maps:get(Name, maps:get(n2h, model()), 0).
prefix_ns(Prefix) -> maps:get(Prefix, maps:get(prefixes, model()), undefined).
ns_prefix(Ns) -> maps:get(Ns, maps:get(ns_prefix, model()), undefined).
ns_module(Ns) -> maps:get(Ns, maps:get(ns_module, model()), undefined).
type(Ns, Name) -> maps:get({Ns, Name}, maps:get(types, model()), undefined).
restrictions(Path) -> maps:get(Path, maps:get(restrictions, model()), []).

%% Nodes that carry a callpoint or actionpoint: [{NameBinary, Node}].
callpoints() -> points(<<"callpoint">>).
actionpoints() -> points(<<"actionpoint">>).

points(Key) ->
    [{V, N} || N <- maps:values(maps:get(nodes, model())), {K, V} <- maps:get(meta, N), K =:= Key].

%% A presence container: there only when created.
is_presence(#{flags := F}) -> F band ?F_PRESENCE =/= 0.

%% Configuration (true) or operational data (false).
is_config(#{flags := F}) -> F band ?F_CONFIG_FALSE =:= 0.

%% ---- building ----

sections([]) -> [];
sections([H | Rest]) when element(1, H) =:= ns ->
    {Items, Next} = lists:splitwith(fun(T) -> element(1, T) =/= ns end, Rest),
    [{H, Items} | sections(Next)];
sections([Other | _]) ->
    throw({model_error, lists:flatten(io_lib:format("stream item before a namespace: ~p",
                                                    [Other]))}).

section({Header, Items}, M) ->
    Ns = element(4, Header),
    Prefix = element(3, Header),
    Module = case tuple_size(Header) >= 5 of
                 true -> element(5, Header);
                 false -> Prefix
             end,
    M1 = M#{prefixes := (maps:get(prefixes, M))#{Prefix => Ns},
            ns_prefix := (maps:get(ns_prefix, M))#{Ns => Prefix},
            ns_module := (maps:get(ns_module, M))#{Ns => Module}},
    {Local, Root, M2} = lists:foldl(fun(Item, Acc) -> item(Ns, Item, Acc) end,
                                    {#{}, 0, M1}, Items),
    case Root of
        0 -> M2;
        _ ->
            {Tops, Nodes} = chain(Root, Local, [], maps:get(nodes, M2)),
            M2#{nodes := Nodes, tops := maps:get(tops, M2) ++ Tops}
    end.

item(Ns, {type, Deriv, Name, BaseNs, BaseName, Details}, {L, R, M}) ->
    Types = maps:get(types, M),
    {L, R, M#{types := Types#{{Ns, Name} => {Deriv, BaseNs, BaseName, Details}}}};
item(_Ns, {keys, Idx, Tags}, {L, R, M}) ->
    {L#{{keys, Idx} => Tags}, R, M};
item(_Ns, {node, Idx, Tag, Ns, KeysIdx, NumA, NumB, VType, TypeNs, TypeName, Default, Flags,
           Child, Next, _Choices, _Cmp, Meta}, {L, R, M}) ->
    Node = #{tag => Tag, ns => Ns, keys => maps:get({keys, KeysIdx}, L, []), min => NumA,
             max => NumB, vtype => VType,
             type => case TypeName of <<>> -> none; _ -> {TypeNs, TypeName} end,
             default => Default, flags => Flags, child => Child, next => Next,
             meta => [{K, V} || {K, V} <- Meta, is_binary(V)]},
    {L#{Idx => Node}, R, M};
item(_Ns, {root, Idx}, {L, _R, M}) ->
    {L, Idx, M};
item(_Ns, _Other, Acc) ->
    %% cases, choices, parent links and the end markers: not needed here
    Acc.

%% Walks a sibling chain from Idx, adding every node (with its subtree) under
%% the parent path Parent. Returns the paths of the siblings in order.
chain(0, _Local, _Parent, Nodes) ->
    {[], Nodes};
chain(Idx, Local, Parent, Nodes) ->
    #{tag := Tag, ns := Ns, child := Child, next := Next} = N = maps:get(Idx, Local),
    Path = Parent ++ [{Ns, Tag}],
    {Kids, Nodes1} = chain(Child, Local, Path, Nodes),
    Node = maps:without([child, next], N#{path => Path, children => Kids,
                                         parent => parent_of(Parent),
                                         kind => kind(N, Kids),
                                         name => name_in(Tag)}),
    {Sibs, Nodes2} = chain(Next, Local, Parent, Nodes1#{Path => Node}),
    {[Path | Sibs], Nodes2}.

parent_of([]) -> none;
parent_of(P) -> P.

name_in(Tag) -> Tag.

kind(#{flags := F}, _Kids) when F band ?F_LIST =/= 0 -> list;
kind(#{flags := F}, _Kids) when F band ?F_LEAF_LIST =/= 0 -> leaf_list;
kind(#{flags := F}, _Kids) when F band ?F_INPUT =/= 0 -> input;
kind(#{flags := F}, _Kids) when F band ?F_OUTPUT =/= 0 -> output;
kind(#{flags := F}, _Kids) when F band ?F_OPERATION =/= 0 -> action;
kind(#{flags := F}, _Kids) when F band ?F_NOTIFICATION =/= 0 -> notification;
kind(#{flags := F}, _Kids) when F band ?F_LEAF =/= 0 -> leaf;
kind(#{flags := F}, _Kids) when F band (?F_CONTAINER bor ?F_PRESENCE) =/= 0 -> container;
kind(_N, [_ | _]) -> container;
kind(#{vtype := 0}, []) -> container;
kind(_N, []) -> leaf.
