%% The AAA module written in YANG (sim/yang/quorz-aaa.yang, compiled by the
%% build with its pinned hashes) is the AAA model the bridge is checked
%% against in the scenarios (quorz_sim_model): the same namespace, names,
%% hashes, lists, keys, leaves, value kinds and types, and the callpoint aaa
%% on the top container.
-module(quorz_sim_aaa_yang_tests).

-include_lib("eunit/include/eunit.hrl").

-define(M, quorz_sim_model).

source() ->
    {ok, S} = quorz_sim_schema_file:load(quorz_sim_serve:aaa_schema()),
    S.

names_and_namespace_test() ->
    S = source(),
    ?assertEqual(lists:sort(?M:names()), lists:sort(maps:get(names, S))),
    ?assertMatch([{<<"quorz-aaa">>, _, 1745673955, <<"aaa">>, true}], maps:get(modules, S)),
    [Header | _] = maps:get(namespaces, S),
    ?assertEqual({?M:uri(), ?M:prefix(), ?M:ns()}, {element(2, Header), element(3, Header),
                                                    element(4, Header)}).

types_test() ->
    Types = [T || T <- maps:get(namespaces, source()), element(1, T) =:= type],
    %% the compiler adds the (empty) pattern list to a string's details
    Strip = fun({type, string, N, Ns, B, {Ranges, []}}) -> {type, string, N, Ns, B, {Ranges}};
               (T) -> T
            end,
    ?assertEqual(lists:sort(?M:types()), lists:sort([Strip(T) || T <- Types])).

tree_test() ->
    {ok, Model} = quorz_sim_yang:build([source()]),
    quorz_sim_yang:install(Model),
    [Top] = quorz_sim_yang:tops(),
    {_, TopTag} = ?M:top(),
    ?assertMatch(#{tag := TopTag, kind := container}, Top),
    ?assert(lists:member({<<"callpoint">>, <<"aaa">>}, maps:get(meta, Top))),
    [{container, TopTag, Lists}] = ?M:tree(),
    ?assertEqual(Lists, [list_of(L) || L <- quorz_sim_yang:children(Top)]).

list_of(#{kind := list, tag := Tag, keys := Keys} = L) ->
    {list, Tag, Keys, [leaf_of(C) || C <- quorz_sim_yang:children(L)]}.

leaf_of(#{kind := leaf, tag := Tag, vtype := VType, type := {TypeNs, TypeName}}) ->
    {leaf, Tag, VType, TypeNs, TypeName}.
