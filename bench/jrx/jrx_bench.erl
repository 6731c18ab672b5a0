%% Memory and speed of a jrx table against an ETS set holding the same
%% generated schema: 100,000 cs records (arity 20, most fields equal to the
%% default record, paths sharing prefixes) plus doc records.
%%
%% Run with the `jrx_bench` build target; prints one line per figure.
-module(jrx_bench).

-export([main/0, main/1]).

-define(CS_RECORDS, 100000).
-define(CS_ARITY, 20).
-define(EXS_ARITY, 10).
-define(FANOUT, 10).
-define(LOOKUP_PASSES, 5).

main() -> main([]).

%% Args name the variants to run ("trim", "compressed", "plain"); all of
%% them when none is given.
main(Args) ->
    Variants = case Args of
                   [] -> [[trim], [trim, compressed], []];
                   _ -> [variant_flags(A) || A <- Args]
               end,
    rand:seed(exsss, {7, 7, 7}),
    Paths = paths(?CS_RECORDS),
    Cs = [cs_record(P) || P <- Paths],
    Docs = [doc_record(P) || {P, I} <- lists:zip(Paths, lists:seq(1, length(Paths))), I rem 3 =:= 0],
    Records = Cs ++ Docs,
    Keys = shuffle([element(2, R) || R <- Records]),
    io:format("records: ~b cs (arity ~b) + ~b doc, mean path length ~.2f~n",
              [length(Cs), ?CS_ARITY, length(Docs),
               lists:sum([length(P) || P <- Paths]) / length(Paths)]),
    Ets = ets:new(bench, [set, public, {keypos, 2}, {read_concurrency, true}]),
    EtsInsert = per_record(fun() -> [ets:insert(Ets, R) || R <- Records] end, length(Records)),
    EtsBytes = ets:info(Ets, memory) * erlang:system_info(wordsize),
    io:format("ets:       memory ~10b bytes  insert ~7.3f us/record~n",
              [EtsBytes, EtsInsert]),
    [variant(Flags, Records, Keys, Ets, EtsBytes) || Flags <- Variants],
    ok.

variant_flags("trim") -> [trim];
variant_flags("compressed") -> [trim, compressed];
variant_flags("plain") -> [].

variant(Flags, Records, Keys, Ets, EtsBytes) ->
    erlang:garbage_collect(),
    VmBefore = erlang:memory(total),
    T = jrx:new_internal(bench, [named_table | Flags] ++ [{default_cs, default_cs()}, {default_exs, default_exs()},
                                          {exspos, 6}]),
    Insert = per_record(fun() -> [true = jrx:insert(T, R) || R <- Records] end, length(Records)),
    Bytes = jrx:info(T, total),
    erlang:garbage_collect(),
    VmGrowth = erlang:memory(total) - VmBefore,
    %% The same records come back from both tables.
    [begin [_] = E = ets:lookup(Ets, K), E = jrx:lookup(T, K) end
     || K <- lists:sublist(Keys, 2000)],
    {EtsLookup, Lookup} = lookup_times(fun(K) -> ets:lookup(Ets, K) end,
                                       fun(K) -> jrx:lookup(T, K) end, Keys),
    io:format("jrx ~-17s memory ~10b bytes  insert ~7.3f us/record  lookup ~7.3f us/record"
              " (ets ~.3f)  memory/ets ~.3f  lookup/ets ~.3f~n",
              [io_lib:format("~w", [Flags]), Bytes, Insert, Lookup, EtsLookup, Bytes / EtsBytes,
               Lookup / EtsLookup]),
    Tree = proplists:get_value(tree, jrx:info(T)),
    Interned = jrx:info(T, cs_doc_size),
    erlang:garbage_collect(),
    VmFull = erlang:memory(),
    true = jrx:delete(T),
    VmAfter = erlang:memory(),
    VmFreed = proplists:get_value(total, VmFull) - proplists:get_value(total, VmAfter),
    io:format("    nodes ~b, tree bytes ~b, env bytes ~b, interned forms ~b;"
              " VM memory grew by ~b bytes (~.3f of ets), deleting freed ~b (~.3f of ets)~n",
              [proplists:get_value(nodecount, Tree), proplists:get_value(alloc, Tree),
               proplists:get_value(env, Tree), Interned, VmGrowth,
               VmGrowth / EtsBytes, VmFreed, VmFreed / EtsBytes]).

%% Microseconds per record of running F once.
per_record(F, N) ->
    {Us, _} = timer:tc(F),
    Us / N.

%% Best of several passes over all keys with each lookup function, passes
%% alternating so that both see the same machine; microseconds per lookup.
lookup_times(A, B, Keys) ->
    Pass = fun(F) -> element(1, timer:tc(fun() -> lookup_all(F, Keys) end)) end,
    Times = [{Pass(A), Pass(B)} || _ <- lists:seq(1, ?LOOKUP_PASSES)],
    {lists:min([Ta || {Ta, _} <- Times]) / length(Keys),
     lists:min([Tb || {_, Tb} <- Times]) / length(Keys)}.

lookup_all(_Lookup, []) -> ok;
lookup_all(Lookup, [K | Ks]) ->
    [_] = Lookup(K),
    lookup_all(Lookup, Ks).

%% Leaf-first paths of [Ns | Tag] pairs: a tree of FANOUT children per node
%% taken breadth first, so paths share their prefixes as schema paths do.
paths(N) -> paths([[]], N, []).

paths(_Level, 0, Acc) -> lists:reverse(Acc);
paths([], _N, _Acc) -> error(too_few);
paths(Level, N, Acc) ->
    Next = [[[ns(P) | 100 + C] | P] || P <- Level, C <- lists:seq(1, ?FANOUT)],
    Take = min(N, length(Next)),
    paths(Next, N - Take, lists:reverse(lists:sublist(Next, Take), Acc)).

ns([]) -> 1 + rand:uniform(3);
ns([[Ns | _] | _]) -> Ns.

htag([[Ns | Tag] | _]) -> (Ns bsl 20) + Tag * 7919.

default_exs() ->
    list_to_tuple([exs, [] | [false || _ <- lists:seq(3, ?EXS_ARITY)]]).

default_cs() ->
    list_to_tuple([cs, [], [], undefined, undefined, default_exs()] ++
                  [default_field(I) || I <- lists:seq(7, ?CS_ARITY)]).

default_field(I) ->
    element(1 + I rem 4, {false, undefined, [], 0}).

%% A cs record: the node's name and type always set, a few more fields
%% set on some nodes, everything else as in the default record.
cs_record([[_Ns | Tag] | _] = Path) ->
    Base = setelement(6, setelement(5, setelement(4, setelement(3, setelement(2, default_cs(), Path),
                                                             htag(Path)), schema), {ns, 1}),
                      exs(Path)),
    Named = setelement(7, setelement(8, Base, type(Tag)), list_to_atom("node" ++ integer_to_list(Tag))),
    lists:foldl(fun(I, R) ->
                        case rand:uniform(10) of
                            1 -> setelement(I, R, rand_field());
                            _ -> R
                        end
                end, Named, lists:seq(9, ?CS_ARITY)).

exs(Path) ->
    E = setelement(2, default_exs(), Path),
    case rand:uniform(5) of
        1 -> setelement(3 + rand:uniform(?EXS_ARITY - 3), E, true);
        _ -> E
    end.

type(Tag) ->
    element(1 + Tag rem 5, {{int32, []}, {string, [{length, 1, 64}]}, boolean,
                           {enumeration, [up, down]}, {uint16, [{range, 1, 4096}]}}).

rand_field() ->
    element(rand:uniform(4), {true, 1, {min, 2}, [config]}).

doc_record(Path) ->
    Text = iolist_to_binary(["Describes node ", integer_to_list(rand:uniform(100000)),
                             " of the schema."]),
    {doc, {doc, Path}, Text}.

shuffle(L) -> [X || {_, X} <- lists:sort([{rand:uniform(), X} || X <- L])].
