%% The data tree of a datastore: a map per container or list entry from
%% {Ns, Tag} to the child: {v, Value} for a leaf, {c, Map} for a container,
%% {l, Entries} for a list (a gb_tree from the key tuple to the entry's map,
%% so entries come in key order), {ll, Values} for a leaf-list (sorted).
%% Addressed by resolved steps (quorz_sim_path).
-module(quorz_sim_tree).

-export([get/2, exists/2, set/3, create/2, delete/2, next_key/3, count/2, entry_values/2,
         empty/0]).

-define(NOEXISTS, 1).
-define(EXISTS, 2).

empty() -> #{}.

id(#{path := P}) -> lists:last(P).

%% The data at Steps: {ok, Value} for a leaf, {ok, {c, Map}}, {ok, {entry,
%% Map}} for a list entry, {ok, {l, Tree}} for a whole list, {ok, {ll, Vs}};
%% none when absent.
get(Tree, Steps) -> get1({c, Tree}, Steps).

get1(Data, []) -> {ok, Data};
get1({c, Map}, [{Node, Keys} | Rest]) -> get_child(maps:find(id(Node), Map), Keys, Rest);
get1({entry, Map}, Steps) -> get1({c, Map}, Steps);
get1(_, _) -> none.

get_child(error, _Keys, _Rest) -> none;
get_child({ok, {v, V}}, none, []) -> {ok, V};
get_child({ok, {c, M}}, none, Rest) -> get1({c, M}, Rest);
get_child({ok, {l, T}}, none, []) -> {ok, {l, T}};
get_child({ok, {l, T}}, Keys, Rest) when Keys =/= none ->
    case gb_trees:lookup(Keys, T) of
        {value, M} -> get1({entry, M}, Rest);
        none -> none
    end;
get_child({ok, {ll, Vs}}, none, []) -> {ok, {ll, Vs}};
get_child({ok, {ll, Vs}}, {V}, []) ->
    case lists:member(V, Vs) of
        true -> {ok, V};
        false -> none
    end;
get_child(_, _, _) -> none.

exists(Tree, Steps) -> get(Tree, Steps) =/= none.

%% Sets a leaf (or a whole leaf-list) at Steps; containers on the way are
%% created, list entries must exist. {ok, Tree} or {error, Code, Text}.
set(Tree, Steps, V) ->
    update(Tree, Steps, fun(_Old, #{kind := leaf_list}) -> {ll, lists:usort(V)};
                           (_Old, _Node) -> {v, V} end, true).

%% Creates a list entry, presence container, leaf-list value or empty leaf.
create(Tree, Steps) ->
    case exists(Tree, Steps) of
        true -> {error, ?EXISTS, "item already exists"};
        false -> update(Tree, Steps, fun(_, _) -> created end, true)
    end.

delete(Tree, Steps) ->
    case exists(Tree, Steps) of
        false -> {error, ?NOEXISTS, "item does not exist"};
        true -> update(Tree, Steps, fun(_, _) -> deleted end, false)
    end.

update(Tree, Steps, Fun, Create) ->
    try
        {c, New} = upd({c, Tree}, Steps, Fun, Create),
        {ok, New}
    catch
        throw:{tree_error, Code, Text} -> {error, Code, Text}
    end.

upd({Tag, Map}, [{Node, Keys} | Rest], Fun, Create) when Tag =:= c; Tag =:= entry ->
    Id = id(Node),
    Old = maps:find(Id, Map),
    case child(Old, Node, Keys, Rest, Fun, Create) of
        remove -> {Tag, maps:remove(Id, Map)};
        New -> {Tag, Map#{Id => New}}
    end.

%% The last step: the function decides.
child(Old, Node, none, [], Fun, _Create) ->
    case {Fun(Old, Node), maps:get(kind, Node)} of
        {deleted, _} -> remove;
        {created, container} -> {c, #{}};
        {created, leaf} -> {v, [maps:get(ns, Node) | maps:get(tag, Node)]};
        {created, K} -> throw({tree_error, 21, io_lib:format("cannot create a ~s", [K])});
        {New, _} -> New
    end;
child(Old, #{kind := list} = Node, Keys, Rest, Fun, Create) when Keys =/= none ->
    T = case Old of
            {ok, {l, T0}} -> T0;
            error -> gb_trees:empty()
        end,
    case {gb_trees:lookup(Keys, T), Rest} of
        {none, []} ->
            case Fun(none, Node) of
                created -> {l, gb_trees:insert(Keys, key_leaves(Node, Keys), T)};
                _ -> throw({tree_error, ?NOEXISTS, "item does not exist"})
            end;
        {{value, _}, []} ->
            case Fun(found, Node) of
                deleted ->
                    T1 = gb_trees:delete(Keys, T),
                    case gb_trees:is_empty(T1) of
                        true -> remove;
                        false -> {l, T1}
                    end;
                _ -> throw({tree_error, ?EXISTS, "item already exists"})
            end;
        {none, _} ->
            throw({tree_error, ?NOEXISTS, "item does not exist"});
        {{value, M}, _} ->
            {entry, M1} = upd({entry, M}, Rest, Fun, Create),
            {l, gb_trees:update(Keys, M1, T)}
    end;
child(Old, #{kind := leaf_list} = Node, {V}, [], Fun, _Create) ->
    Vs = case Old of
             {ok, {ll, L}} -> L;
             error -> []
         end,
    case Fun(Old, Node) of
        created -> {ll, lists:usort([V | Vs])};
        deleted ->
            case lists:delete(V, Vs) of
                [] -> remove;
                Left -> {ll, Left}
            end
    end;
child(Old, #{kind := container}, none, Rest, Fun, Create) ->
    M = case Old of
            {ok, {c, M0}} -> M0;
            error when Create -> #{};
            error -> throw({tree_error, ?NOEXISTS, "item does not exist"})
        end,
    upd({c, M}, Rest, Fun, Create);
child(_Old, Node, _Keys, _Rest, _Fun, _Create) ->
    throw({tree_error, 8, io_lib:format("bad path at ~p", [maps:get(kind, Node)])}).

%% A new entry holds its key leaves as ordinary leaves too.
key_leaves(#{keys := KeyTags, children := Kids}, Keys) ->
    Ids = [lists:last(P) || T <- KeyTags, P <- Kids, element(2, lists:last(P)) =:= T],
    maps:from_list([{Id, {v, V}} || {Id, V} <- lists:zip(Ids, tuple_to_list(Keys))]).

%% The first key tuple after After (first: the first entry) of the list at
%% ListSteps, or none.
next_key(Tree, ListSteps, After) ->
    case get(Tree, ListSteps) of
        {ok, {l, T}} ->
            It = case After of
                     first -> gb_trees:iterator(T);
                     _ -> gb_trees:iterator_from(After, T)
                 end,
            skip_same(gb_trees:next(It), After);
        {ok, {ll, Vs}} ->
            case [V || V <- Vs, After =:= first orelse {V} > After] of
                [V | _] -> {V};
                [] -> none
            end;
        _ ->
            none
    end.

skip_same(none, _After) -> none;
skip_same({K, _V, It}, K) -> skip_same(gb_trees:next(It), K);
skip_same({K, _V, _It}, _After) -> K.

count(Tree, Steps) ->
    case get(Tree, Steps) of
        {ok, {l, T}} -> gb_trees:size(T);
        {ok, {ll, Vs}} -> length(Vs);
        {ok, _} -> 1;
        none -> 0
    end.

%% The values of an entry's (or container's) data children in schema order,
%% the atom not_found for absent ones and for containers and lists.
entry_values(Tree, Steps) ->
    Node = element(1, lists:last(Steps)),
    Map = case get(Tree, Steps) of
              {ok, {entry, M}} -> M;
              {ok, {c, M}} -> M;
              _ -> #{}
          end,
    [case maps:find(lists:last(P), Map) of
         {ok, {v, V}} -> V;
         {ok, {ll, Vs}} -> Vs;
         _ -> not_found
     end || #{path := P} <- quorz_sim_yang:data_children(Node)].
