%% Walking a list that a data provider serves. A provider that has
%% get_next_object is asked for whole entries, as many as it gives per
%% reply (one object, or an array of objects): a cursor reading N entries
%% costs N / (objects per reply) requests, and the objects it gave beyond
%% what was asked are kept for the cursor's next step. Without it the keys
%% come one get_next at a time and the values are read leaf by leaf.
%% find_next goes to the provider's find_next (or find_next_object); a
%% provider with neither is walked from the start.
%%
%% An object is one value per data child of the list entry in schema order
%% (containers and lists below it stand as not_found), or the entry's
%% tag/value list. Positions are {prov, Next} with the provider's next
%% value, or {prov_keys, Keys} after an entry whose next value was -1 (the
%% walk then continues with find_next after those keys).
-module(quorz_sim_plist).

-export([entries/6, find/6, objects/2]).

-define(Y, quorz_sim_yang).
-define(GET_NEXT, 101).
-define(GET_NEXT_OBJECT, 109).
-define(FIND_NEXT, 116).
-define(FIND_NEXT_OBJECT, 117).
-define(HAS_GET_NEXT_OBJECT, 16#100).
-define(HAS_FIND_NEXT, 16#8000).
-define(HAS_FIND_NEXT_OBJECT, 16#10000).

%% Up to N entries of the provider list at Steps after From (first, {next,
%% Next} or {keys, Keys}). Data is fun(T, CbOp, Payload) -> {Reply, T1},
%% which asks the provider within the transaction T (and throws the
%% management error when it fails). Returns {[{Position, Keys, Values |
%% none}], Ended, T1}.
entries(Data, T, {provider, _, _, _, Mask}, Steps, From, N) ->
    Node = element(1, lists:last(Steps)),
    Kp = quorz_sim_path:keypath(Steps),
    case Mask band ?HAS_GET_NEXT_OBJECT of
        0 -> by_key(Data, T, Mask, Node, Kp, From, N, []);
        _ -> bulk(Data, T, Mask, Node, Kp, From, N, [])
    end.

%% The first entry at or after Keys (Type 1) or after Keys (Type 0):
%% {{Position, Keys, Values | none} | none, T1}.
find(Data, T, {provider, _, _, _, Mask}, Steps, Type, Keys) ->
    Node = element(1, lists:last(Steps)),
    Kp = quorz_sim_path:keypath(Steps),
    case find_batch(Data, T, Mask, Node, Kp, Type, Keys) of
        {[First | _], _, T1} -> {First, T1};
        {[], _, T1} -> {none, T1}
    end.

%% ---- with get_next_object ----

bulk(_Data, T, _Mask, _Node, _Kp, _From, 0, Acc) ->
    {lists:reverse(Acc), false, T};
bulk(Data, T, Mask, Node, Kp, From, N, Acc) ->
    {Batch, Ended, T1} = case take(T, Kp, From) of
                             {ok, Kept, KeptEnded, TK} -> {Kept, KeptEnded, TK};
                             none -> fetch(Data, T, Mask, Node, Kp, From)
                         end,
    {Now, Later} = split(N, Batch),
    Acc1 = lists:reverse(Now, Acc),
    case {Later, Ended, Now} of
        {[], true, _} -> {lists:reverse(Acc1), true, T1};
        {[], false, []} -> {lists:reverse(Acc1), true, T1};
        {[], false, _} -> bulk(Data, T1, Mask, Node, Kp, after_entry(lists:last(Now)),
                               minus(N, length(Now)), Acc1);
        {_, _, _} -> {lists:reverse(Acc1), false,
                      keep(T1, Kp, after_entry(lists:last(Now)), Later, Ended)}
    end.

minus(infinity, _) -> infinity;
minus(N, K) -> N - K.

split(N, L) when N =:= infinity; length(L) =< N -> {L, []};
split(N, L) -> lists:split(N, L).

after_entry({{prov, Next}, _Keys, _}) -> {next, Next};
after_entry({{prov_keys, Keys}, _Keys, _}) -> {keys, Keys}.

fetch(Data, T, _Mask, Node, Kp, first) ->
    {Reply, T1} = Data(T, ?GET_NEXT_OBJECT, [Kp, -1, 0]),
    decode(objects(Reply, Node), T1);
fetch(Data, T, _Mask, Node, Kp, {next, Next}) ->
    {Reply, T1} = Data(T, ?GET_NEXT_OBJECT, [Kp, Next, 0]),
    decode(objects(Reply, Node), T1);
fetch(Data, T, Mask, Node, Kp, {keys, Keys}) ->
    find_batch(Data, T, Mask, Node, Kp, 0, Keys).

decode({Objs, Ended}, T) -> {Objs, Ended, T}.

%% Objects the cursor got beyond what it asked for, by list and position.
take(T, Kp, From) ->
    Kept = maps:get(prefetch, T, #{}),
    case maps:take({Kp, From}, Kept) of
        {{Objs, Ended}, Rest} -> {ok, Objs, Ended, T#{prefetch => Rest}};
        error -> none
    end.

keep(T, Kp, From, Objs, Ended) ->
    %% one kept batch per list: a cursor that was left for another start
    %% does not make the transaction grow
    Kept = maps:filter(fun({K, _}, _) -> K =/= Kp end, maps:get(prefetch, T, #{})),
    T#{prefetch => Kept#{{Kp, From} => {Objs, Ended}}}.

%% The objects of a get_next_object or find_next_object reply:
%% {[{Position, Keys, Values}], Ended}. Throws {mgmt_error, 21, Text} for a
%% reply of another shape.
objects(Reply, Node) -> objects1(Reply, shape(Node)).

objects1(false, _Shape) ->
    {[], true};
objects1({Info, Object}, Shape) when is_tuple(Info) ->
    {[object(Info, Object, Shape)], false};
objects1({Objs, _Extra}, Shape) when is_list(Objs) ->
    array(Objs, Shape, []);
objects1(Other, _Shape) ->
    bad("a next-object reply that is neither false nor objects: ~0P", [Other, 8]).

%% What every object of a list is checked and read with, worked out once per
%% reply: the number of data children, their tags, and the positions of the
%% keys among them.
shape(#{keys := KeyTags} = Node) ->
    Tags = [maps:get(tag, C) || C <- ?Y:data_children(Node)],
    Indexed = lists:zip(lists:seq(1, length(Tags)), Tags),
    KeyIdx = [case [I || {I, T} <- Indexed, T =:= K] of
                  [I] -> I;
                  _ -> bad("objects for a list whose key ~s is no data node", [?Y:name(K)])
              end || K <- KeyTags],
    {length(Tags), Tags, KeyIdx}.

array([], _Shape, Acc) -> {lists:reverse(Acc), false};
array([false], _Shape, Acc) -> {lists:reverse(Acc), true};
array([{Info, Object} | Rest], Shape, Acc) when is_tuple(Info) ->
    array(Rest, Shape, [object(Info, Object, Shape) | Acc]);
array([Other | _], _Shape, _Acc) ->
    bad("an object array element that is not {NextInfo, Object}: ~0P", [Other, 8]).

object(Info, Object, {_, _, KeyIdx} = Shape) ->
    Values = values(Object, Shape),
    Keys = list_to_tuple([key(lists:nth(I, Values)) || I <- KeyIdx]),
    {case next_of(Info) of
         -1 -> {prov_keys, Keys};
         Next -> {prov, Next}
     end, Keys, Values}.

key(not_found) -> bad("an object without one of its keys", []);
key(V) -> V.

next_of({filtered, Info}) -> next_of(Info);
next_of({_Tid, Next}) when is_integer(Next) -> Next;
next_of(Other) -> bad("a next value that is not {TraversalId, Next}: ~0P", [Other, 8]).

values({hxml, TVs}, {_, Tags, _}) when is_list(TVs) ->
    Top = top_level(TVs, 0, #{}),
    [maps:get(T, Top, not_found) || T <- Tags];
values(Vs, {N, _, _}) when is_list(Vs) ->
    case length(Vs) of
        N -> Vs;
        Got -> bad("an object of ~b values for a list entry of ~b data nodes", [Got, N])
    end;
values(Other, _Shape) ->
    bad("an object that is neither values nor tag/values: ~0P", [Other, 8]).

%% Values of the tag/value list's own level; nested containers are skipped.
top_level([], _Depth, Acc) -> Acc;
top_level([{_, start} | Rest], Depth, Acc) -> top_level(Rest, Depth + 1, Acc);
top_level([{_, stop} | Rest], Depth, Acc) -> top_level(Rest, Depth - 1, Acc);
top_level([{Tag, V} | Rest], 0, Acc) -> top_level(Rest, 0, Acc#{bare_tag(Tag) => V});
top_level([_ | Rest], Depth, Acc) -> top_level(Rest, Depth, Acc).

bare_tag([_Ns | Tag]) -> Tag;
bare_tag(Tag) -> Tag.

%% ---- find_next ----

find_batch(Data, T, Mask, Node, Kp, Type, Keys) when Mask band ?HAS_FIND_NEXT_OBJECT =/= 0 ->
    {Reply, T1} = Data(T, ?FIND_NEXT_OBJECT, [Kp, {Type, Keys}, 0]),
    decode(objects(Reply, Node), T1);
find_batch(Data, T, Mask, _Node, Kp, Type, Keys) when Mask band ?HAS_FIND_NEXT =/= 0 ->
    {Reply, T1} = Data(T, ?FIND_NEXT, [Kp, {Type, Keys}, 0]),
    case next_key(Reply) of
        none -> {[], true, T1};
        Entry -> {[Entry], false, T1}
    end;
find_batch(Data, T, Mask, Node, Kp, Type, Keys) ->
    %% no find callback: walk the whole list, then pick the entry
    {All, _, T1} = case Mask band ?HAS_GET_NEXT_OBJECT of
                       0 -> by_key(Data, T, Mask, Node, Kp, first, infinity, []);
                       _ -> bulk(Data, T, Mask, Node, Kp, first, infinity, [])
                   end,
    {pick(All, Type, Keys), false, T1}.

pick(All, Type, Keys) ->
    case lists:splitwith(fun({_, K, _}) -> K =/= Keys end, All) of
        {_, [Same | _]} when Type =/= 0 -> [Same];
        {_, [_Same, Next | _]} -> [Next];
        {_, [_Same]} -> [];
        {_, []} -> [E || {_, K, _} = E <- All, K > Keys]
    end.

%% ---- with get_next only ----

by_key(_Data, T, _Mask, _Node, _Kp, _From, 0, Acc) ->
    {lists:reverse(Acc), false, T};
by_key(Data, T, Mask, Node, Kp, From, N, Acc) ->
    {Step, T1} = case From of
                     first -> get_next(Data, T, Kp, -1);
                     {next, Next} -> get_next(Data, T, Kp, Next);
                     {keys, Keys} ->
                         case find_batch(Data, T, Mask, Node, Kp, 0, Keys) of
                             {[E | _], _, TF} -> {E, TF};
                             {[], _, TF} -> {none, TF}
                         end
                 end,
    case Step of
        none -> {lists:reverse(Acc), true, T1};
        Entry -> by_key(Data, T1, Mask, Node, Kp, after_entry(Entry), minus(N, 1), [Entry | Acc])
    end.

get_next(Data, T, Kp, Next) ->
    {Reply, T1} = Data(T, ?GET_NEXT, [Kp, Next, 0]),
    {next_key(Reply), T1}.

next_key(false) -> none;
next_key({Info, Keys}) when is_tuple(Keys) ->
    {case next_of(Info) of -1 -> {prov_keys, Keys}; Next -> {prov, Next} end, Keys, none};
next_key(Other) -> bad("a next-key reply that is neither false nor {NextInfo, Keys}: ~0P",
                       [Other, 8]).

bad(Format, Args) ->
    throw({mgmt_error, 21, io_lib:format("the provider sent " ++ Format, Args)}).
