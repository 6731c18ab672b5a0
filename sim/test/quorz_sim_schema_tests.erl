%% The schema streams of the management socket: their terms, the order of
%% the namespace items, and the exchange over a socket.
-module(quorz_sim_schema_tests).

-include_lib("eunit/include/eunit.hrl").

-import(quorz_sim_test_util, [pair/0]).

-define(NS, 1745673955).

%% Rebuilds the node tree the way a reader of the stream has to: every
%% reference must point at an item that came before, the parent links must
%% agree with the child and sibling chains. Returns the tree as
%% [{Tag, Flags, VType, TypeNs, TypeName, Keys, Children}].
rebuild(Stream) ->
    [{ns, Uri, Prefix, ?NS} | Items] = Stream,
    ?assert(is_binary(Uri)),
    ?assertEqual(<<"aaa">>, Prefix),
    {Nodes, Keys, Root, Parents} = scan(Items, #{}, #{}),
    lists:foreach(fun({Child, Parent}) ->
                          ?assert(lists:member(Child, chain(child(Parent, Nodes), Nodes)))
                  end,
                  Parents),
    %% Every node except the top one has exactly one parent link.
    ?assertEqual(maps:size(Nodes) - 1, length(lists:ukeysort(1, Parents))),
    ?assertEqual(maps:size(Nodes) - 1, length(Parents)),
    build(Root, Nodes, Keys).

scan([{keys, Idx, Tags} | Rest], Nodes, Keys) ->
    ?assertNot(maps:is_key(Idx, Keys)),
    scan(Rest, Nodes, Keys#{Idx => Tags});
scan([{type, _, _, _, _, _} | Rest], Nodes, Keys) ->
    scan(Rest, Nodes, Keys);
scan([{node, Idx, Tag, ?NS, KeysIdx, 0, 0, VType, TypeNs, TypeName, not_found, Flags, Child,
       Next, 0, 0, []}
      | Rest],
     Nodes, Keys) ->
    ?assertNot(maps:is_key(Idx, Nodes)),
    [?assert(R =:= 0 orelse maps:is_key(R, Nodes)) || R <- [Child, Next]],
    ?assert(KeysIdx =:= 0 orelse maps:is_key(KeysIdx, Keys)),
    Node = #{tag => Tag, flags => Flags, vtype => VType, typens => TypeNs,
             typename => TypeName, keys => KeysIdx, child => Child, next => Next},
    scan(Rest, Nodes#{Idx => Node}, Keys);
scan([{root, Idx}, {parent, Parents}], Nodes, Keys) ->
    ?assert(maps:is_key(Idx, Nodes)),
    [?assert(maps:is_key(C, Nodes) andalso maps:is_key(P, Nodes)) || {C, P} <- Parents],
    {Nodes, Keys, Idx, Parents}.

child(Idx, Nodes) -> maps:get(child, maps:get(Idx, Nodes)).

chain(0, _Nodes) -> [];
chain(Idx, Nodes) -> [Idx | chain(maps:get(next, maps:get(Idx, Nodes)), Nodes)].

build(Idx, Nodes, Keys) ->
    [begin
         #{tag := Tag, flags := Flags, vtype := VType, typens := TypeNs, typename := TypeName,
           keys := KeysIdx, child := Child} = maps:get(I, Nodes),
         {Tag, Flags, VType, TypeNs, TypeName, maps:get(KeysIdx, Keys, none),
          build(Child, Nodes, Keys)}
     end
     || I <- chain(Idx, Nodes)].

%% The rebuilt tree is the AAA model: the top container holds the four lists
%% with the list tags the bridge matches, each list keyed by its key leaf and
%% holding its leaves in order, with the leaf value kinds and types.
namespace_tree_test() ->
    Stream = quorz_sim_schema:namespace_stream(),
    ?assertEqual(eof, lists:last(Stream)),
    [{1390021617, 0, 0, 0, <<>>, none, Lists}] = rebuild(lists:droplast(Stream)),
    ?assertEqual([1529217067, 1540685982, 367587804, 1666319991],
                 [element(1, L) || L <- Lists]),
    Leaves = fun(ListTag) ->
                     {ListTag, 1, 0, 0, <<>>, _, Ls} = lists:keyfind(ListTag, 1, Lists),
                     [{T, V, Ns, N} || {T, 0, V, Ns, N, none, []} <- Ls]
             end,
    ?assertEqual([{1998270519, 5, 0, <<"string">>}, {1587813883, 8, 0, <<"int32">>},
                  {1021704153, 8, 0, <<"int32">>}, {880727685, 5, 0, <<"string">>},
                  {825792753, 5, 0, <<"string">>}, {1609979376, 5, 0, <<"string">>}],
                 Leaves(1529217067)),
    ?assertEqual([1998270519, 1021704153, 987101583], [T || {T, _, _, _} <- Leaves(1540685982)]),
    ?assertEqual([{827593980, 12, 0, <<"uint32">>}, {1600175075, 5, 0, <<"string">>},
                  {36215204, 5, 0, <<"string">>}, {1540685982, 5, 0, <<"string">>},
                  {2113469886, 5, ?NS, <<"cmdOperationType">>},
                  {571883887, 28, ?NS, <<"actionType">>}],
                 Leaves(367587804)),
    ?assertEqual([827593980, 1847615892, 1600175075, 550073427, 1540685982, 2113469886,
                  571883887],
                 [T || {T, _, _, _} <- Leaves(1666319991)]),
    ?assertEqual({2113469886, 5, ?NS, <<"dataOperationType">>},
                 lists:keyfind(2113469886, 1, Leaves(1666319991))),
    KeysOf = fun(Tag) -> element(6, lists:keyfind(Tag, 1, Lists)) end,
    ?assertEqual([[1998270519], [1998270519], [827593980], [827593980]],
                 [KeysOf(T) || T <- [1529217067, 1540685982, 367587804, 1666319991]]).

%% The types the leaves refer to are all sent, with details of the shape
%% their derivation needs.
types_test() ->
    Types = [T || {type, _, _, _, _, _} = T <- quorz_sim_schema:namespace_stream()],
    ?assertMatch([{type, enum, <<"actionType">>, 0, <<>>,
                   [{<<"accept">>, 0}, {<<"reject">>, 1}, {<<"accept_log">>, 2}]},
                  {type, string, <<"cmdOperationType">>, 0, <<"string">>, {[{1, 32}]}},
                  {type, string, <<"dataOperationType">>, 0, <<"string">>, {[{1, 32}]}}],
                 Types).

%% The name stream: a count, one {Name, Hash} per name with unique hashes
%% and names, eof; every tag of the tree has a name.
name_stream_test() ->
    [N | Rest] = quorz_sim_schema:name_stream(),
    Pairs = lists:droplast(Rest),
    ?assertEqual(eof, lists:last(Rest)),
    ?assertEqual(N, length(Pairs)),
    ?assertEqual(N, length(lists:ukeysort(1, Pairs))),
    ?assertEqual(N, length(lists:ukeysort(2, Pairs))),
    Tags = [element(3, I) || I <- quorz_sim_schema:namespace_stream(), element(1, I) =:= node],
    ?assertEqual([], [T || T <- Tags, not lists:keymember(T, 2, Pairs)]),
    ?assertEqual({<<"user">>, 1529217067}, lists:keyfind(1529217067, 2, Pairs)),
    ?assertEqual({<<"group">>, 1540685982}, lists:keyfind(1540685982, 2, Pairs)).

%% A load-list request sends only the namespaces it names.
load_list_test_() ->
    [?_assertEqual(quorz_sim_schema:namespace_stream(),
                   quorz_sim_schema:namespace_stream({0, [{?NS, 0}]})),
     ?_assertEqual([eof], quorz_sim_schema:namespace_stream({16#10000, [{42, 1}]})),
     ?_assertEqual([eof], quorz_sim_schema:mount_map_stream())].

%% Request frames handled by the management socket: the stream terms sent
%% for each schema operation, error replies, and malformed requests.
maapi_handle_test_() ->
    Run = fun(Frame) ->
                  Self = self(),
                  R = quorz_sim_maapi:handle(Frame, fun(M) -> Self ! {sent, M} end),
                  {R, sent()}
          end,
    List = term_to_binary({0, [{?NS, 3}]}),
    [?_assertEqual({ok, [{terms, quorz_sim_schema:namespace_stream()}]}, Run(<<232:32>>)),
     ?_assertEqual({ok, [{terms, quorz_sim_schema:name_stream()}]}, Run(<<231:32>>)),
     ?_assertEqual({ok, [{terms, [eof]}]}, Run(<<264:32>>)),
     ?_assertEqual({ok, [{terms, quorz_sim_schema:namespace_stream()}]},
                   Run(<<253:32, List/binary>>)),
     ?_assertEqual({ok, [{error, 166, 21, "operation not simulated"}]}, Run(<<166:32, 1:32>>)),
     ?_assertMatch({{error, _}, []}, Run(<<253:32>>)),
     ?_assertMatch({{error, _}, []}, Run(<<253:32, (term_to_binary(foo))/binary>>)),
     ?_assertMatch({{error, _}, []}, Run(<<232:32, 0>>)),
     ?_assertMatch({{error, _}, []}, Run(<<0, 1>>))].

sent() ->
    receive {sent, M} -> [M | sent()] after 0 -> [] end.

%% The whole exchange over a socket, through the listener: handshake as a
%% management socket, the three requests in the library's order, each
%% stream read frame by frame up to eof.
maapi_socket_test() ->
    Me = self(),
    {{Streams, Status}, _Lines} =
        quorz_sim_test_util:capture(
          fun() ->
                  {ok, Pid, Port} = quorz_sim:start(#{port => 0, steps => [], secret => none,
                                                      connect_timeout => 500}),
                  {ok, S, _} = quorz_sim_fake_provider:connect(Port, 7, none),
                  Got = [begin
                             ok = gen_tcp:send(S, <<4:32, Op:32>>),
                             read_stream(S)
                         end
                         || Op <- [232, 264, 231]],
                  gen_tcp:close(S),
                  Me ! done,
                  receive {sim_done, Pid, St} -> {Got, St} end
          end),
    ?assertEqual([quorz_sim_schema:namespace_stream(), [eof], quorz_sim_schema:name_stream()],
                 Streams),
    %% No data provider connected, so the run itself fails after its
    %% connect time-out.
    ?assertEqual(1, Status).

read_stream(S) ->
    {ok, T} = quorz_sim_wire:recv_term(S, 2000),
    case T of
        eof -> [eof];
        _ -> [T | read_stream(S)]
    end.
