%% Paths as the library sends them in management requests (a list, top
%% element first, of names as atoms, prefix:name cells, tag integers or
%% [Ns | Tag] cells, and key tuples whose parts are key texts or value
%% terms), resolved against the model into steps: [{Node, Keys}] top first,
%% Keys a tuple of the entry's key values (none for other nodes).
-module(quorz_sim_path).

-export([resolve/2, keypath/1, text/1, split_keys/1]).

-define(Y, quorz_sim_yang).
-define(BADPATH, 8).

%% Resolves a path term. Relative paths (Rel true) start at Cwd.
%% {ok, Steps} or {error, Code, Text}.
resolve({Rel, Term}, Cwd) when is_list(Term) ->
    Start = case Rel of true -> Cwd; false -> [] end,
    try
        {ok, walk(Term, Start)}
    catch
        throw:{bad_path, Text} -> {error, ?BADPATH, lists:flatten(Text)}
    end;
resolve({_Rel, Other}, _Cwd) ->
    {error, ?BADPATH, lists:flatten(io_lib:format("bad path term ~p", [Other]))}.

bad(Format, Args) -> throw({bad_path, io_lib:format(Format, Args)}).

walk([], Steps) -> Steps;
walk(['.' | Rest], Steps) -> walk(Rest, Steps);
walk(['..' | _Rest], []) -> bad("'..' above the top level", []);
walk(['..' | Rest], Steps) -> walk(Rest, lists:droplast(Steps));
walk([Keys | Rest], Steps) when is_tuple(Keys) ->
    case lists:reverse(Steps) of
        [{#{kind := list} = Node, none} | Up] ->
            walk(Rest, lists:reverse(Up) ++ [{Node, keys(Node, Keys)}]);
        [{#{kind := list}, _} | _] ->
            bad("two key sets for one list entry", []);
        [{#{kind := leaf_list} = Node, none} | Up] ->
            walk(Rest, lists:reverse(Up) ++ [{Node, leaf_list_value(Node, Keys)}]);
        _ ->
            bad("keys given for a node that is not a list", [])
    end;
walk([[N] | _Rest], _Steps) when is_integer(N) ->
    bad("list positions are not supported", []);
walk([Elem | Rest], Steps) ->
    Parent = case Steps of
                 [] -> none;
                 _ -> element(1, lists:last(Steps))
             end,
    case Parent =/= none andalso (maps:get(kind, Parent) =:= list) andalso
        element(2, lists:last(Steps)) =:= none andalso Elem =/= '..' of
        true -> bad("no keys given for the list ~s", [name(Parent)]);
        false -> ok
    end,
    Child = case Elem of
                A when is_atom(A) -> ?Y:child_by_name(Parent, atom_to_binary(A), 0);
                [P | N] when is_atom(P), is_atom(N) ->
                    case ?Y:prefix_ns(atom_to_binary(P)) of
                        undefined -> bad("no such prefix: ~s", [P]);
                        Ns -> ?Y:child_by_name(Parent, atom_to_binary(N), Ns)
                    end;
                T when is_integer(T) -> ?Y:child_by_tag(Parent, T, 0);
                [Ns | T] when is_integer(Ns), is_integer(T) -> ?Y:child_by_tag(Parent, T, Ns);
                _ -> bad("bad path element ~p", [Elem])
            end,
    case Child of
        {ok, Node} -> walk(Rest, Steps ++ [{Node, none}]);
        ambiguous -> bad("tag is not unique: ~s", [elem_text(Elem)]);
        none -> bad("no such tag: ~s", [elem_text(Elem)])
    end.

elem_text(A) when is_atom(A) -> atom_to_list(A);
elem_text([P | N]) when is_atom(P) -> atom_to_list(P) ++ ":" ++ atom_to_list(N);
elem_text([_ | T]) -> tag_text(T);
elem_text(T) -> tag_text(T).

tag_text(T) ->
    case ?Y:name(T) of
        undefined -> integer_to_list(T);
        N -> binary_to_list(N)
    end.

name(#{tag := T}) -> tag_text(T).

%% The key values of a key tuple: texts are split into keys and read in the
%% key leaves' types; value terms are checked against them.
keys(#{keys := KeyTags, path := Path} = List, Tuple) ->
    Parts = lists:append([case P of
                              B when is_binary(B) -> [{text, K} || K <- split_keys(B)];
                              V -> [{value, V}]
                          end || P <- tuple_to_list(Tuple)]),
    case length(Parts) =:= length(KeyTags) of
        true -> ok;
        false -> bad("~b keys given for the list ~s, which has ~b", [length(Parts), name(List),
                                                                   length(KeyTags)])
    end,
    KeyNodes = [?Y:node(Path ++ [key_ref(List, T)]) || T <- KeyTags],
    list_to_tuple([key_value(K, P) || {K, P} <- lists:zip(KeyNodes, Parts)]).

key_ref(#{children := Kids}, Tag) ->
    [Ref] = [P || P <- Kids, element(2, lists:last(P)) =:= Tag],
    lists:last(Ref).

key_value(KeyNode, {text, T}) ->
    case quorz_sim_types:from_text(KeyNode, T) of
        {ok, V} -> V;
        {error, E} -> bad("bad key ~s: ~s", [T, E])
    end;
key_value(KeyNode, {value, V}) ->
    case quorz_sim_types:check(KeyNode, V) of
        ok -> V;
        {error, _} when is_binary(V) -> key_value(KeyNode, {text, V});
        {error, E} -> bad("bad key: ~s", [E])
    end.

leaf_list_value(Node, Tuple) ->
    case tuple_to_list(Tuple) of
        [B] when is_binary(B) ->
            case quorz_sim_types:from_text(Node, B) of
                {ok, [V]} -> {V};
                _ -> bad("bad leaf-list value ~s", [B])
            end;
        [V] -> {V};
        _ -> bad("one value selects a leaf-list entry", [])
    end.

%% Key texts as the library writes them between braces: separated by white
%% space, a key with white space or special characters between double
%% quotes with backslash escapes.
split_keys(B) -> split_keys(binary_to_list(B), [], []).

split_keys([], [], Acc) -> lists:reverse(Acc);
split_keys([], Cur, Acc) -> lists:reverse([list_to_binary(lists:reverse(Cur)) | Acc]);
split_keys([C | Rest], [], Acc) when C =:= $\s; C =:= $\t; C =:= $\n -> split_keys(Rest, [], Acc);
split_keys([C | Rest], Cur, Acc) when C =:= $\s; C =:= $\t; C =:= $\n ->
    split_keys(Rest, [], [list_to_binary(lists:reverse(Cur)) | Acc]);
split_keys([$" | Rest], [], Acc) ->
    {Key, After} = quoted(Rest, []),
    split_keys(After, [], [unicode:characters_to_binary(Key) | Acc]);
split_keys([C | Rest], Cur, Acc) -> split_keys(Rest, [C | Cur], Acc).

quoted([], Acc) -> {lists:reverse(Acc), []};
quoted([$\\, C | Rest], Acc) -> quoted(Rest, [C | Acc]);
quoted([$" | Rest], Acc) -> {lists:reverse(Acc), Rest};
quoted([C | Rest], Acc) -> quoted(Rest, [C | Acc]).

%% The leaf-first keypath term of steps, the namespace attached where it
%% changes.
keypath(Steps) ->
    {Elems, _} = lists:foldl(
                   fun({#{tag := T, ns := Ns}, Keys}, {Acc, Last}) ->
                           {Tag, Last1} = case Ns =/= Last of
                                              true -> {[Ns | T], Ns};
                                              false -> {T, Last}
                                          end,
                           Acc1 = [Tag | Acc],
                           {case Keys of none -> Acc1; _ -> [Keys | Acc1] end, Last1}
                   end, {[], 0}, Steps),
    Elems.

%% Path text of steps: "/name{k1 k2}/leaf" (for getcwd and report lines).
text([]) -> "/";
text(Steps) ->
    lists:flatten([["/", name(N), case K of
                                      none -> "";
                                      _ -> ["{", lists:join(" ", [key_text(N, V) || V <- tuple_to_list(K)]), "}"]
                                  end] || {N, K} <- Steps]).

key_text(_N, V) when is_binary(V) ->
    case re:run(V, "[\\s}\"\\\\]|^$", [{capture, none}]) of
        match -> [$", re:replace(V, "([\"\\\\])", "\\\\\\1", [global, {return, list}]), $"];
        nomatch -> binary_to_list(V)
    end;
key_text(_N, V) -> quorz_sim_model:format_value(V).
