%% The three schema streams the daemon serves on a management socket: the
%% namespace stream (headers, key arrays, types, nodes, root and parent
%% links), the mount-map stream and the name stream. Each is a list of terms
%% sent as plain frames, ending with the atom eof.
-module(quorz_sim_schema).

-export([namespace_stream/0, namespace_stream/1, mount_map_stream/0, name_stream/0,
         node_items/2, set_sources/1, sources/0, aaa_source/1]).

%% The schema sources the daemon serves: schema files (quorz_sim_schema_file)
%% and the built-in AAA model. Set once at start; the AAA model alone unless
%% set.
set_sources(Sources) ->
    persistent_term:put(quorz_sim_sources, Sources).

sources() ->
    persistent_term:get(quorz_sim_sources, [aaa_source(none)]).

%% The namespace stream of every namespace the daemon knows.
namespace_stream() ->
    lists:append([maps:get(namespaces, S) || S <- sources()]) ++ [eof].

%% The namespace stream for the namespaces listed in a load-list request
%% {Flags, [{NsHash, Number}, ...]}: only listed namespaces are sent.
namespace_stream({_Flags, Pairs}) when is_list(Pairs) ->
    Wanted = [H || {H, _} <- Pairs],
    lists:append([ns_section(Sec) || S <- sources(), Sec <- sections(maps:get(namespaces, S)),
                                     lists:member(element(4, hd(Sec)), Wanted)]) ++ [eof].

%% Mount maps of the sources (none of them has mount points today).
mount_map_stream() ->
    lists:append([maps:get(mount_maps, S) || S <- sources()]) ++ [eof].

%% The name stream: the number of names, {Name, Hash} for each, eof.
name_stream() ->
    Names = lists:ukeysort(2, lists:append([maps:get(names, S) || S <- sources()])),
    [length(Names)] ++ Names ++ [eof].

%% The AAA model as a source. Callpoint names the data provider that serves
%% its top container (none: no callpoint, as the scenarios serve it).
aaa_source(Callpoint) ->
    #{namespaces => namespace_items(Callpoint), mount_maps => [],
      names => quorz_sim_model:names(), restrictions => [],
      modules => [{<<"aaa">>, <<>>, quorz_sim_model:ns(), quorz_sim_model:prefix(), true}]}.

%% The namespace stream cut into one list of items per namespace.
sections([]) -> [];
sections([{ns, _, _, _} = H | Rest]) -> section(H, Rest);
sections([H | Rest]) when element(1, H) =:= ns -> section(H, Rest).

section(H, Rest) ->
    {Items, Next} = lists:splitwith(fun(T) -> element(1, T) =/= ns end, Rest),
    [[H | Items] | sections(Next)].

ns_section(Items) -> Items.

namespace_items(Callpoint) ->
    Ns = quorz_sim_model:ns(),
    Header = {ns, quorz_sim_model:uri(), quorz_sim_model:prefix(), Ns},
    {Root, Items, Parents} = node_items(quorz_sim_model:tree(), Ns),
    [Header] ++ quorz_sim_model:types() ++ with_callpoint(Items, Root, Callpoint)
        ++ [{root, Root}, {parent, Parents}].

with_callpoint(Items, _Root, none) ->
    Items;
with_callpoint(Items, Root, Name) ->
    [case Item of
         {node, Root, T, N, K, A, B, V, TN, TT, D, F, C, X, Ch, Cmp, _} ->
             {node, Root, T, N, K, A, B, V, TN, TT, D, F, C, X, Ch, Cmp,
              [{<<"callpoint">>, atom_to_binary(Name)}]};
         _ ->
             Item
     end || Item <- Items].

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
