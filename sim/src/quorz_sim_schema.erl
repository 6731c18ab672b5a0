%% The three schema streams the daemon serves on a management socket: the
%% namespace stream (headers, key arrays, types, nodes, root and parent
%% links), the mount-map stream and the name stream. Each is a list of terms
%% sent as plain frames, ending with the atom eof.
-module(quorz_sim_schema).

-export([namespace_stream/0, namespace_stream/1, mount_map_stream/0, name_stream/0,
         node_items/2]).

%% The namespace stream of every namespace the daemon knows.
namespace_stream() ->
    namespace_items() ++ [eof].

%% The namespace stream for the namespaces listed in a load-list request
%% {Flags, [{NsHash, Number}, ...]}: only listed namespaces are sent.
namespace_stream({_Flags, Pairs}) when is_list(Pairs) ->
    Ns = quorz_sim_model:ns(),
    case lists:keymember(Ns, 1, Pairs) of
        true -> namespace_items() ++ [eof];
        false -> [eof]
    end.

%% No mount points in the AAA model: the stream is empty.
mount_map_stream() ->
    [eof].

%% The name stream: the number of names, {Name, Hash} for each, eof.
name_stream() ->
    Names = quorz_sim_model:names(),
    [length(Names)] ++ [{Name, Hash} || {Name, Hash} <- Names] ++ [eof].

namespace_items() ->
    Ns = quorz_sim_model:ns(),
    Header = {ns, quorz_sim_model:uri(), quorz_sim_model:prefix(), Ns},
    {Root, Items, Parents} = node_items(quorz_sim_model:tree(), Ns),
    [Header] ++ quorz_sim_model:types() ++ Items ++ [{root, Root}, {parent, Parents}].

%% Items of a node tree in an order where every item refers only to items
%% sent before it: children before their parent, a later sibling before an
%% earlier one. Returns {FirstTopIdx, Items, [{ChildIdx, ParentIdx}]}.
node_items(Tree, Ns) ->
    {First, _, #{items := Items, parents := Parents}} =
        siblings(Tree, Ns, #{node => 0, keys => 0, items => [], parents => []}),
    {First, lists:reverse(Items), lists:reverse(Parents)}.

%% Emits a sibling chain, last sibling first; returns the first sibling's
%% index, the indexes of all siblings and the new state.
siblings(Nodes, Ns, St) ->
    lists:foldl(fun(Node, {Next, Idxs, S}) ->
                        {Idx, S1} = node(Node, Next, Ns, S),
                        {Idx, [Idx | Idxs], S1}
                end,
                {0, [], St}, lists:reverse(Nodes)).

node({leaf, Tag, VType, TypeNs, TypeName}, Next, Ns, St) ->
    add_node(Tag, Ns, 0, VType, TypeNs, TypeName, 0, 0, Next, [], St);
node({container, Tag, Children}, Next, Ns, St) ->
    {Child, Kids, St1} = siblings(Children, Ns, St),
    add_node(Tag, Ns, 0, 0, 0, <<>>, 0, Child, Next, Kids, St1);
node({list, Tag, KeyTags, Children}, Next, Ns, St) ->
    {Child, Kids, St1} = siblings(Children, Ns, St),
    KeysIdx = maps:get(keys, St1) + 1,
    St2 = St1#{keys := KeysIdx, items := [{keys, KeysIdx, KeyTags} | maps:get(items, St1)]},
    add_node(Tag, Ns, KeysIdx, 0, 0, <<>>, 1, Child, Next, Kids, St2).

add_node(Tag, Ns, KeysIdx, VType, TypeNs, TypeName, Flags, Child, Next, Kids, St) ->
    Idx = maps:get(node, St) + 1,
    Item = {node, Idx, Tag, Ns, KeysIdx, 0, 0, VType, TypeNs, TypeName, not_found, Flags, Child,
            Next, 0, 0, []},
    Parents = [{C, Idx} || C <- lists:reverse(Kids)] ++ maps:get(parents, St),
    {Idx, St#{node := Idx, items := [Item | maps:get(items, St)], parents := Parents}}.
