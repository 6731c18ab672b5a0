%% Management requests on a management socket of the daemon: user sessions,
%% transactions, data access, cursors and actions. Every operation is one
%% row of ops/0: its code, whether a transaction handle precedes its term,
%% and its handler. A transaction works on a copy of the running
%% configuration and logs its edits; applying it prepares the providers
%% whose subtrees it writes, makes the datastore's part durable, then
%% commits the providers.
-module(quorz_sim_mgmt).

-export([ops/0, new_state/0, handle/4, close/1]).

-define(P, quorz_sim_path).
-define(T, quorz_sim_tree).
-define(Y, quorz_sim_yang).
-define(ERR_NOEXISTS, 1).
-define(ERR_BADTYPE, 5).
-define(ERR_NOT_WRITABLE, 4).
-define(ERR_BADPATH, 8).
-define(ERR_BADSTATE, 17).
-define(ERR_EXTERNAL, 19).
-define(ERR_PROTOUSAGE, 21).
-define(ERR_NOSESSION, 22).
-define(ERR_NO_TRANS, 61).
%% The simulator's own request (no daemon has it): the notifications it
%% kept, for a management client to show.
-define(SIM_NOTIFICATIONS, 1000).

%% {Code, Name, TakesHandle, TakesPath, Handler}
ops() ->
    [{100, start_user_session, false, false, fun start_session/3},
     {101, end_user_session, false, false, fun end_session/3},
     {102, kill_user_session, false, false, fun kill_session/3},
     {103, get_user_sessions, false, false, fun get_sessions/3},
     {104, get_user_session, false, false, fun get_session/3},
     {105, get_my_user_session, false, false, fun my_session/3},
     {107, set_user_session, false, false, fun set_session/3},
     {140, start_trans, false, false, fun start_trans/3},
     {142, stop_trans, true, false, fun stop_trans/3},
     {143, apply_trans, true, false, fun apply_trans/3},
     {144, validate_trans, true, false, fun validate_trans/3},
     {145, prepare_trans, true, false, fun validate_trans/3},
     {146, commit_trans, true, false, fun apply_trans/3},
     {147, abort_trans, true, false, fun abort_trans/3},
     {160, set_namespace, true, false, fun ok/3},
     {161, cd, true, true, fun cd/3},
     {162, pushd, true, true, fun pushd/3},
     {163, popd, true, false, fun popd/3},
     {164, exists, true, true, fun exists/3},
     {165, num_instances, true, true, fun num_instances/3},
     {166, get_elem, true, true, fun get_elem/3},
     {171, get_elem_no_default, true, true, fun get_elem_no_default/3},
     {169, get_next, true, {elem, 2}, fun get_next/3},
     {172, set_elem, true, {elem, 2}, fun set_elem/3},
     {173, set_elem2, true, {elem, 2}, fun set_elem2/3},
     {174, delete, true, true, fun delete/3},
     {175, create, true, true, fun create/3},
     {176, get_object, true, true, fun get_object/3},
     {188, getcwd, true, maybe, fun getcwd/3},
     {193, get_objects, true, {elem, 2}, fun get_objects/3},
     {194, get_values, true, {elem, 2}, fun get_values/3},
     {197, find_next, true, {elem, 2}, fun find_next/3},
     {200, revert, true, false, fun revert/3},
     {240, request_action, false, {elem, 2}, fun request_action/3},
     {241, request_action_th, true, {elem, 2}, fun request_action/3},
     {269, destroy_cursor, true, false, fun ok/3},
     {?SIM_NOTIFICATIONS, sim_notifications, false, false, fun notifications/3}].

new_state() -> #{usid => undefined, trans => #{}, own => []}.

%% Handles one request: {reply, Term | none, St} or {error, Code, Text, St}.
handle(Op, Th, Arg, St) ->
    case lists:keyfind(Op, 1, ops()) of
        {Op, _Name, _, _, Fun} ->
            try Fun(Th, Arg, St)
            catch
                throw:{mgmt_error, Code, Text} -> {error, Code, lists:flatten(Text), St}
            end;
        false ->
            {error, ?ERR_PROTOUSAGE, "operation not simulated", St}
    end.

%% The socket closed: its transactions end, and so do the user sessions it
%% started.
close(#{trans := Trans, own := Own}) ->
    [finish_providers(Th, T) || {Th, T} <- maps:to_list(Trans)],
    [quorz_sim_dp:end_session(U) || U <- Own],
    ok.

fail(Code, Format, Args) -> throw({mgmt_error, Code, io_lib:format(Format, Args)}).

ok(_Th, _Arg, St) -> {reply, none, St}.

%% ---- user sessions ----

start_session(_, {User, {Addr, Port}, Ctx, Proto, _, Groups, Ident}, St) ->
    Usid = quorz_sim_dp:new_session(#{user => User, context => ctx_bin(Ctx), proto => Proto,
                                     addr => Addr, port => Port, groups => Groups,
                                     ident => Ident}),
    {reply, none, St#{usid := Usid, own := [Usid | maps:get(own, St)]}};
start_session(_, Arg, _St) ->
    fail(?ERR_PROTOUSAGE, "bad user session ~p", [Arg]).

ctx_bin(A) when is_atom(A) -> atom_to_binary(A);
ctx_bin(B) -> B.

end_session(_, _, #{usid := undefined}) -> fail(?ERR_NOSESSION, "no user session", []);
end_session(_, _, #{usid := U} = St) ->
    quorz_sim_dp:end_session(U),
    {reply, none, St#{usid := undefined, own := lists:delete(U, maps:get(own, St))}}.

kill_session(_, U, St) when is_integer(U) ->
    case quorz_sim_dp:end_session(U) of
        ok -> {reply, none, St};
        {error, C, T} -> {error, C, T, St}
    end.

get_sessions(_, _, St) -> {reply, quorz_sim_dp:sessions(), St}.

get_session(_, U, St) ->
    case quorz_sim_dp:session(U) of
        {ok, #{user := User, context := Ctx, proto := P, addr := A, port := Port}} ->
            {reply, {{U, User, <<>>, Ctx, P, A, Port, 1, <<>>, 0}, 0}, St};
        none -> fail(?ERR_NOEXISTS, "no such user session ~p", [U])
    end.

my_session(_, _, #{usid := undefined}) -> fail(?ERR_NOSESSION, "no user session", []);
my_session(_, _, #{usid := U} = St) -> {reply, U, St}.

set_session(_, U, St) ->
    case quorz_sim_dp:session(U) of
        {ok, _} -> {reply, none, St#{usid := U}};
        none -> fail(?ERR_NOEXISTS, "no such user session ~p", [U])
    end.

%% ---- transactions ----

start_trans(_, {Db, Mode, Usid0, _, _Flags, _Ident}, #{trans := Trans} = St) ->
    Usid = case Usid0 of 0 -> maps:get(usid, St); _ -> Usid0 end,
    case quorz_sim_dp:session(Usid) of
        none -> fail(?ERR_NOSESSION, "no user session ~p", [Usid]);
        {ok, _} -> ok
    end,
    case lists:member(Db, [2, 4]) of
        true -> ok;
        false -> fail(44, "database ~p is not simulated (running and operational are)", [Db])
    end,
    Th = quorz_sim_dp:next_id(thandle),
    {Version, Tree} = quorz_sim_store:snapshot(),
    T = #{db => Db, mode => Mode, usid => Usid, base => Version, tree => Tree, edits => [],
          pedits => [], cwd => [], stack => [], provs => #{}},
    {reply, Th, St#{trans := Trans#{Th => T}}};
start_trans(_, Arg, _St) ->
    fail(?ERR_PROTOUSAGE, "bad transaction start ~p", [Arg]).

trans(Th, #{trans := Trans}) ->
    case maps:find(Th, Trans) of
        {ok, T} -> T;
        error -> fail(?ERR_NO_TRANS, "no transaction ~p", [Th])
    end.

put_trans(Th, T, #{trans := Trans} = St) -> St#{trans := Trans#{Th => T}}.

stop_trans(Th, _, #{trans := Trans} = St) ->
    T = trans(Th, St),
    finish_providers(Th, T),
    {reply, none, St#{trans := maps:remove(Th, Trans)}}.

finish_providers(Th, #{provs := Provs, usid := Usid}) ->
    [quorz_sim_provider:call(P, {phase, Th, 27, Usid}) || P <- maps:keys(Provs)],
    ok.

validate_trans(Th, _, St) ->
    _ = trans(Th, St),
    {reply, none, St}.

abort_trans(Th, _, St) ->
    T = trans(Th, St),
    {Version, Tree} = quorz_sim_store:snapshot(),
    {reply, none, put_trans(Th, T#{tree := Tree, base := Version, edits := [], pedits := []}, St)}.

revert(Th, Arg, St) -> abort_trans(Th, Arg, St).

apply_trans(Th, _, St) ->
    T = trans(Th, St),
    #{edits := Edits, pedits := PEdits, usid := Usid} = T,
    Groups = provider_groups(PEdits),
    T1 = lists:foldl(fun({Pid, _}, Acc) -> ensure_open(Th, Acc, Pid) end, T, Groups),
    Prepared = prepare_providers(Th, Usid, Groups, []),
    case quorz_sim_store:commit(lists:reverse(Edits)) of
        {ok, _} ->
            Errors = [E || {Pid, _} <- Groups,
                           {error, _, _} = E <- [phase(Pid, Th, 26, Usid)]],
            [phase(Pid, Th, 22, Usid) || {Pid, _} <- Groups],
            {Version, Tree} = quorz_sim_store:snapshot(),
            St1 = put_trans(Th, T1#{tree := Tree, base := Version, edits := [], pedits := []}, St),
            case Errors of
                [] -> {reply, none, St1};
                [{error, C, Text} | _] -> {error, C, "commit in a provider failed: " ++ Text, St1}
            end;
        {error, C, Text} ->
            abort_providers(Th, Usid, Prepared),
            {error, C, Text, put_trans(Th, T1, St)}
    end.

%% Provider edits grouped by provider, in order: [{Pid, [{Point, Index, Edit}]}],
%% the providers in the order of their first edit. PEdits is newest first.
provider_groups(PEdits) ->
    {Order, ByPid} =
        lists:foldl(fun({Pid, Point, Index, Edit}, {O, M}) ->
                            case maps:find(Pid, M) of
                                {ok, L} -> {O, M#{Pid := [{Point, Index, Edit} | L]}};
                                error -> {[Pid | O], M#{Pid => [{Point, Index, Edit}]}}
                            end
                    end, {[], #{}}, lists:reverse(PEdits)),
    [{Pid, lists:reverse(maps:get(Pid, ByPid))} || Pid <- lists:reverse(Order)].

phase(Pid, Th, Op, Usid) ->
    case quorz_sim_provider:call(Pid, {phase, Th, Op, Usid}) of
        {error, _, _} = E -> E;
        _ -> ok
    end.

%% trans_lock, write_start, the writes and prepare for each provider; on the
%% first failure the prepared ones are aborted and the request fails.
prepare_providers(_Th, _Usid, [], Done) ->
    Done;
prepare_providers(Th, Usid, [{Pid, Writes} | Rest], Done) ->
    Steps = [fun() -> phase(Pid, Th, 21, Usid) end,
             fun() -> phase(Pid, Th, 23, Usid) end]
        ++ [fun() -> write(Pid, Th, Usid, W) end || W <- Writes]
        ++ [fun() -> phase(Pid, Th, 24, Usid) end],
    case run_steps(Steps) of
        ok -> prepare_providers(Th, Usid, Rest, [Pid | Done]);
        {error, C, Text} ->
            abort_providers(Th, Usid, [Pid | Done]),
            fail(C, "~s", [Text])
    end.

run_steps([]) -> ok;
run_steps([F | Rest]) ->
    case F() of
        ok -> run_steps(Rest);
        E -> E
    end.

abort_providers(Th, Usid, Pids) ->
    [begin phase(P, Th, 25, Usid), phase(P, Th, 22, Usid) end || P <- Pids],
    ok.

write(Pid, Th, Usid, {Point, Index, {Op, Kp, Payload}}) ->
    case quorz_sim_provider:call(Pid, {data, Th, Point, Index, Op, Usid, [Kp | Payload]}) of
        {ok, _} -> ok;
        E -> E
    end.

ensure_open(Th, #{provs := Provs, usid := Usid, mode := Mode} = T, Pid) ->
    case maps:is_key(Pid, Provs) of
        true -> T;
        false ->
            case quorz_sim_provider:call(Pid, {open, Th, Usid, Mode}) of
                ok -> T#{provs := Provs#{Pid => true}};
                {error, C, Text} -> fail(C, "~s", [Text])
            end
    end.

%% ---- paths and routing ----

steps(Path, T) ->
    case ?P:resolve(Path, maps:get(cwd, T)) of
        {ok, Steps} -> Steps;
        {error, C, Text} -> throw({mgmt_error, C, Text})
    end.

last_node(Steps) -> element(1, lists:last(Steps)).

%% local, or {provider, Pid, PointAtom, Index, Mask} for data below a
%% callpoint.
route(Steps) ->
    Points = [V || {#{meta := Meta}, _} <- Steps, {<<"callpoint">>, V} <- Meta],
    case Points of
        [] -> local;
        [Name | _] ->
            case quorz_sim_dp:point(130, Name) of
                {ok, Pid, Atom, Index, Mask} -> {provider, Pid, Atom, Index, Mask};
                none -> fail(?ERR_EXTERNAL, "no data provider serves the callpoint ~s", [Name])
            end
    end.

data(Th, T, {provider, Pid, Point, Index, _}, CbOp, Payload) ->
    T1 = ensure_open(Th, T, Pid),
    case quorz_sim_provider:call(Pid, {data, Th, Point, Index, CbOp, maps:get(usid, T), Payload}) of
        {ok, Data} -> {Data, T1};
        {error, C, Text} -> fail(C, "~s", [Text])
    end.

%% ---- reading ----

%% The value at Steps within the transaction: {Value | none, T}.
read(Th, T, Steps, Defaults) ->
    Node = last_node(Steps),
    case route(Steps) of
        local ->
            case ?T:get(maps:get(tree, T), Steps) of
                {ok, V} when not is_tuple(V); element(1, V) =/= l, element(1, V) =/= c,
                             element(1, V) =/= entry, element(1, V) =/= ll -> {V, T};
                {ok, {ll, Vs}} -> {Vs, T};
                {ok, _} -> {present, T};
                none when Defaults -> {default(Node), T};
                none -> {none, T}
            end;
        Prov ->
            case overlay(T, Steps) of
                {found, V} -> {V, T};
                deleted -> {none, T};
                unknown ->
                    {Data, T1} = data(Th, T, Prov, 102, [?P:keypath(Steps)]),
                    {case Data of not_found -> none; _ -> Data end, T1}
            end
    end.

default(#{default := not_found}) -> none;
default(#{default := D}) -> D;
default(_) -> none.

%% What the transaction's own provider writes say about a path.
overlay(#{pedits := PEdits}, Steps) ->
    Kp = ?P:keypath(Steps),
    find_overlay(PEdits, Kp).

find_overlay([], _Kp) -> unknown;
find_overlay([{_, _, _, {104, Kp, [V]}} | _], Kp) -> {found, V};
find_overlay([{_, _, _, {106, Kp, []}} | _], Kp) -> deleted;
find_overlay([{_, _, _, {105, Kp, []}} | _], Kp) -> {found, present};
find_overlay([_ | Rest], Kp) -> find_overlay(Rest, Kp).

get_elem(Th, Path, St) -> get_elem(Th, Path, St, true).
get_elem_no_default(Th, Path, St) -> get_elem(Th, Path, St, false).

get_elem(Th, Path, St, Defaults) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    case read(Th, T, Steps, Defaults) of
        {none, _} -> fail(?ERR_NOEXISTS, "item does not exist: ~s", [?P:text(Steps)]);
        {present, _} -> fail(?ERR_BADTYPE, "~s is not a leaf", [?P:text(Steps)]);
        {V, T1} -> {reply, V, put_trans(Th, T1, St)}
    end.

exists(Th, Path, St) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    {Found, T1} = case route(Steps) of
                      local -> {?T:exists(maps:get(tree, T), Steps), T};
                      Prov -> provider_exists(Th, T, Prov, Steps)
                  end,
    {reply, case Found of true -> 1; false -> 0 end, put_trans(Th, T1, St)}.

provider_exists(Th, T, {provider, _, _, _, Mask} = Prov, Steps) ->
    HasKeys = element(2, lists:last(Steps)) =/= none,
    case {last_node(Steps), overlay(T, Steps)} of
        {_, {found, _}} -> {true, T};
        {_, deleted} -> {false, T};
        {#{kind := list, keys := [K | _]} = Node, _} when HasKeys ->
            KeyStep = {?Y:node(maps:get(path, Node) ++ [key_id(Node, K)]), none},
            {V, T1} = read(Th, T, Steps ++ [KeyStep], false),
            {V =/= none, T1};
        {#{kind := leaf}, _} ->
            {V, T1} = read(Th, T, Steps, false),
            {V =/= none, T1};
        {_, _} when Mask band 16#1 =/= 0 ->
            {Data, T1} = data(Th, T, Prov, 107, [?P:keypath(Steps)]),
            {Data =/= not_found, T1};
        _ ->
            {true, T}
    end.

key_id(#{children := Kids}, Tag) ->
    lists:last(hd([P || P <- Kids, element(2, lists:last(P)) =:= Tag])).

num_instances(Th, Path, St) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    case route(Steps) of
        local -> {reply, ?T:count(maps:get(tree, T), Steps), St};
        {provider, _, _, _, Mask} = Prov when Mask band 16#40 =/= 0 ->
            {N, T1} = data(Th, T, Prov, 108, [?P:keypath(Steps)]),
            {reply, N, put_trans(Th, T1, St)};
        Prov ->
            {Entries, _, T1} = quorz_sim_plist:entries(provider_data(Th, Prov), T, Prov, Steps,
                                                       first, infinity),
            {reply, length(Entries), put_trans(Th, T1, St)}
    end.

%% A container without presence is there whenever its parent is, with or
%% without data of its own.
implied(Tree, Steps) ->
    case lists:last(Steps) of
        {#{kind := container} = Node, none} ->
            not ?Y:is_presence(Node) andalso
                (length(Steps) =:= 1 orelse ?T:exists(Tree, lists:droplast(Steps))
                 orelse implied(Tree, lists:droplast(Steps)));
        _ -> false
    end.

get_object(Th, Path, St) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    case route(Steps) of
        local ->
            Tree = maps:get(tree, T),
            case ?T:exists(Tree, Steps) orelse implied(Tree, Steps) of
                true -> {reply, ?T:entry_values(Tree, Steps), St};
                false -> fail(?ERR_NOEXISTS, "item does not exist: ~s", [?P:text(Steps)])
            end;
        {provider, _, _, _, Mask} = Prov when Mask band 16#80 =/= 0 ->
            {Data, T1} = data(Th, T, Prov, 103, [?P:keypath(Steps)]),
            case Data of
                not_found -> fail(?ERR_NOEXISTS, "item does not exist: ~s", [?P:text(Steps)]);
                _ -> {reply, Data, put_trans(Th, T1, St)}
            end;
        _Prov ->
            {Vs, T1} = leaf_values(Th, T, Steps),
            {reply, Vs, put_trans(Th, T1, St)}
    end.

leaf_values(Th, T, Steps) ->
    Node = last_node(Steps),
    lists:foldl(fun(Kid, {Acc, TA}) ->
                        case maps:get(kind, Kid) of
                            K when K =:= leaf; K =:= leaf_list ->
                                {V, TB} = read(Th, TA, Steps ++ [{Kid, none}], true),
                                {Acc ++ [case V of none -> not_found; _ -> V end], TB};
                            _ ->
                                {Acc ++ [not_found], TA}
                        end
                end, {[], T}, ?Y:data_children(Node)).

%% get_values: the request's tag/value list answered element by element.
get_values(Th, {TVs, Path}, St) when is_list(TVs) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    {Out, T1} = answer_tvs(Th, T, Steps, TVs),
    {reply, Out, put_trans(Th, T1, St)}.

answer_tvs(_Th, T, _Steps, []) -> {[], T};
answer_tvs(Th, T, Steps, [{Tag, start} | Rest]) ->
    Child = child_step(Steps, Tag),
    {Inner, After} = split_container(Rest, 0, []),
    {Present, T1} = case route(Steps ++ [Child]) of
                        local -> {?T:exists(maps:get(tree, T), Steps ++ [Child]), T};
                        _ -> {true, T}
                    end,
    {InnerOut, T2} = case Present of
                         true -> answer_tvs(Th, T1, Steps ++ [Child], Inner);
                         false -> {[{G, not_found} || {G, _} <- Inner], T1}
                     end,
    {RestOut, T3} = answer_tvs(Th, T2, Steps, tl(After)),
    Marker = case Present of true -> start; false -> not_found end,
    {[{Tag, Marker} | InnerOut] ++ [hd(After) | RestOut], T3};
answer_tvs(Th, T, Steps, [{Tag, not_found} | Rest]) ->
    {V, T1} = read(Th, T, Steps ++ [child_step(Steps, Tag)], true),
    {RestOut, T2} = answer_tvs(Th, T1, Steps, Rest),
    {[{Tag, case V of none -> not_found; present -> leaf; _ -> V end} | RestOut], T2};
answer_tvs(Th, T, Steps, [TV | Rest]) ->
    {RestOut, T1} = answer_tvs(Th, T, Steps, Rest),
    {[TV | RestOut], T1}.

split_container([{_, stop} = S | Rest], 0, Acc) -> {lists:reverse(Acc), [S | Rest]};
split_container([{_, start} = S | Rest], D, Acc) -> split_container(Rest, D + 1, [S | Acc]);
split_container([{_, stop} = S | Rest], D, Acc) -> split_container(Rest, D - 1, [S | Acc]);
split_container([X | Rest], D, Acc) -> split_container(Rest, D, [X | Acc]);
split_container([], _, _) -> fail(?ERR_PROTOUSAGE, "unbalanced tag/value list", []).

child_step(Steps, Elem) ->
    Parent = case Steps of [] -> none; _ -> last_node(Steps) end,
    R = case Elem of
            [Ns | Tag] -> ?Y:child_by_tag(Parent, Tag, Ns);
            Tag -> ?Y:child_by_tag(Parent, Tag, 0)
        end,
    case R of
        {ok, N} -> {N, none};
        _ -> fail(?ERR_BADPATH, "no such tag ~p", [Elem])
    end.

%% ---- cursors ----

%% The position after which to continue: first, the keys (datastore, or a
%% provider entry whose next value was -1) or the provider's next value of
%% the previous reply.
cursor_from(first) -> first;
cursor_from({first, _Filter}) -> first;
cursor_from({{local, _}, Keys}) -> {keys, Keys};
cursor_from({local, Keys}) -> {keys, Keys};
cursor_from({{prov, Next}, _Keys}) -> {next, Next};
cursor_from({prov, Next}) -> {next, Next};
cursor_from({{prov_keys, Keys}, _Keys}) -> {keys, Keys};
cursor_from(Other) -> fail(?ERR_PROTOUSAGE, "bad cursor position ~p", [Other]).

get_next(Th, {Prev, Path, _Id, _Flags, _Index}, St) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    case next_entries(Th, T, Steps, cursor_from(Prev), 1) of
        {[], _, T1} -> {reply, false, put_trans(Th, T1, St)};
        {[{Pos, Keys, _}], _, T1} -> {reply, {Pos, Keys}, put_trans(Th, T1, St)}
    end;
get_next(_Th, Arg, _St) -> fail(?ERR_PROTOUSAGE, "bad get_next ~p", [Arg]).

find_next(Th, {Keys, Path, _Id, Type, _Flags, _Index}, St) when is_tuple(Keys) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    case route(Steps) of
        local ->
            {Node, _} = lists:last(Steps),
            Tree = maps:get(tree, T),
            Found = case Type =/= 0 andalso ?T:exists(Tree, lists:droplast(Steps) ++ [{Node, Keys}]) of
                        true -> Keys;
                        false -> ?T:next_key(Tree, Steps, Keys)
                    end,
            case Found of
                none -> {reply, false, St};
                K -> {reply, {{local, K}, K}, St}
            end;
        Prov ->
            case quorz_sim_plist:find(provider_data(Th, Prov), T, Prov, Steps, Type, Keys) of
                {none, T1} -> {reply, false, put_trans(Th, T1, St)};
                {{Pos, Found, _}, T1} -> {reply, {Pos, Found}, put_trans(Th, T1, St)}
            end
    end;
find_next(_Th, Arg, _St) -> fail(?ERR_PROTOUSAGE, "bad find_next ~p", [Arg]).

get_objects(Th, {Prev, Path, _Id, _Index, N}, St) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    {Entries, Ended, T1} = next_entries(Th, T, Steps, cursor_from(Prev), max(N, 1)),
    {Objects, T2} = lists:foldl(fun({_Pos, _Keys, Vs}, {Acc, TA}) when is_list(Vs) ->
                                        {[Vs | Acc], TA};
                                   ({_Pos, Keys, none}, {Acc, TA}) ->
                                        {Vs, TB} = entry_object(Th, TA, Steps, Keys),
                                        {[Vs | Acc], TB}
                                end, {[], T1}, Entries),
    Pos = case {Ended, Entries} of
              {true, _} -> false;
              {false, []} -> false;
              {false, _} ->
                  {P, Keys, _} = lists:last(Entries),
                  {P, Keys}
          end,
    {reply, {Pos, lists:reverse(Objects)}, put_trans(Th, T2, St)};
get_objects(_Th, Arg, _St) -> fail(?ERR_PROTOUSAGE, "bad get_objects ~p", [Arg]).

entry_object(Th, T, Steps, Keys) ->
    {Node, _} = lists:last(Steps),
    Entry = lists:droplast(Steps) ++ [{Node, Keys}],
    case route(Entry) of
        local -> {?T:entry_values(maps:get(tree, T), Entry), T};
        _ -> leaf_values(Th, T, Entry)
    end.

%% Up to N entries after From: {[{Position, Keys, Values | none}], Ended, T}.
next_entries(Th, T, Steps, From, N) ->
    case route(Steps) of
        local ->
            {Entries, Ended} = local_entries(maps:get(tree, T), Steps, From, N, []),
            {Entries, Ended, T};
        Prov ->
            quorz_sim_plist:entries(provider_data(Th, Prov), T, Prov, Steps, From, N)
    end.

local_entries(_Tree, _Steps, _From, 0, Acc) -> {lists:reverse(Acc), false};
local_entries(Tree, Steps, From, N, Acc) ->
    After = case From of first -> first; {keys, Last} -> Last; _ -> first end,
    case ?T:next_key(Tree, Steps, After) of
        none -> {lists:reverse(Acc), true};
        K -> local_entries(Tree, Steps, {keys, K}, N - 1, [{{local, K}, K, none} | Acc])
    end.

%% Asks the provider within the transaction: fun(T, CbOp, Payload) -> {Reply, T1}.
provider_data(Th, Prov) ->
    fun(T, CbOp, Payload) -> data(Th, T, Prov, CbOp, Payload) end.

%% ---- writing ----

writable(Th, St, Steps) ->
    T = trans(Th, St),
    case maps:get(mode, T) of
        1 -> fail(?ERR_NOT_WRITABLE, "the transaction is read-only", []);
        _ -> ok
    end,
    [fail(?ERR_NOT_WRITABLE, "~s is not configuration", [?P:text(Steps)])
     || {N, _} <- Steps, not ?Y:is_config(N)],
    T.

set_elem(Th, {V, Path}, St) -> set_value(Th, Path, value, V, St).
set_elem2(Th, {Text, Path}, St) when is_binary(Text) -> set_value(Th, Path, text, Text, St).

set_value(Th, Path, How, Given, St) ->
    T0 = trans(Th, St),
    Steps = steps(Path, T0),
    T = writable(Th, St, Steps),
    Node = last_node(Steps),
    case maps:get(kind, Node) of
        K when K =:= leaf; K =:= leaf_list -> ok;
        _ -> fail(?ERR_BADPATH, "~s is not a leaf", [?P:text(Steps)])
    end,
    V = value_for(Node, How, Given),
    edit(Th, T, Steps, {set, Steps, V}, {104, [V]}, St).

value_for(Node, text, Text) ->
    case quorz_sim_types:from_text(Node, Text) of
        {ok, V} -> V;
        {error, E} -> fail(?ERR_BADTYPE, "~s", [E])
    end;
value_for(Node, value, V) ->
    case quorz_sim_types:check(Node, V) of
        ok -> V;
        {error, _} when is_binary(V) -> value_for(Node, text, V);
        {error, E} -> fail(?ERR_BADTYPE, "~s", [E])
    end.

create(Th, Path, St) ->
    T0 = trans(Th, St),
    Steps = steps(Path, T0),
    T = writable(Th, St, Steps),
    edit(Th, T, Steps, {create, Steps}, {105, []}, St).

delete(Th, Path, St) ->
    T0 = trans(Th, St),
    Steps = steps(Path, T0),
    T = writable(Th, St, Steps),
    edit(Th, T, Steps, {delete, Steps}, {106, []}, St).

%% A write: to the working copy and the edit log, or (below a callpoint) to
%% the provider edits sent when the transaction is applied.
edit(Th, T, Steps, Edit, {CbOp, Payload}, St) ->
    case route(Steps) of
        local ->
            Tree = maps:get(tree, T),
            R = case Edit of
                    {set, _, V} -> ?T:set(Tree, Steps, V);
                    {create, _} -> ?T:create(Tree, Steps);
                    {delete, _} -> ?T:delete(Tree, Steps)
                end,
            case R of
                {ok, Tree1} ->
                    {reply, none, put_trans(Th, T#{tree := Tree1,
                                                   edits := [Edit | maps:get(edits, T)]}, St)};
                {error, C, Text} ->
                    fail(C, "~s: ~s", [Text, ?P:text(Steps)])
            end;
        {provider, Pid, Point, Index, _} ->
            PEdit = {Pid, Point, Index, {CbOp, ?P:keypath(Steps), Payload}},
            {reply, none, put_trans(Th, T#{pedits := [PEdit | maps:get(pedits, T)]}, St)}
    end.

%% ---- position ----

cd(Th, Path, St) ->
    T = trans(Th, St),
    {reply, none, put_trans(Th, T#{cwd := steps(Path, T)}, St)}.

pushd(Th, Path, St) ->
    T = trans(Th, St),
    Steps = steps(Path, T),
    {reply, none, put_trans(Th, T#{cwd := Steps, stack := [maps:get(cwd, T) | maps:get(stack, T)]}, St)}.

popd(Th, _, St) ->
    T = trans(Th, St),
    case maps:get(stack, T) of
        [] -> fail(9, "cannot pop an empty stack", []);
        [Top | Rest] -> {reply, none, put_trans(Th, T#{cwd := Top, stack := Rest}, St)}
    end.

getcwd(Th, none, St) ->
    T = trans(Th, St),
    {reply, list_to_binary(?P:text(maps:get(cwd, T))), St};
getcwd(Th, {_Rel, kp}, St) ->
    T = trans(Th, St),
    {reply, ?P:keypath(maps:get(cwd, T)), St};
getcwd(Th, Path, St) ->
    T = trans(Th, St),
    {reply, ?P:keypath(steps(Path, T)), St}.

%% ---- kept notifications ----

%% The newest Max stream notifications (0: all of them), oldest first:
%% [{Seq, ProviderName, StreamName, DateTimeTerm, [TagValueTerm]}].
notifications(_, Max, St) when is_integer(Max), Max >= 0 ->
    Kept = [{Seq, atom_to_binary(Provider), atom_to_binary(Stream), Time, TVs}
            || {Seq, Provider, {170, Stream, _Replay, Time, _Flags, {hxml, TVs}, _Extra}}
                   <- quorz_sim_dp:notifications(),
               is_atom(Provider), is_atom(Stream)],
    N = length(Kept),
    {reply, case Max of
                0 -> Kept;
                _ when Max >= N -> Kept;
                _ -> lists:nthtail(N - Max, Kept)
            end, St};
notifications(_, Arg, _St) ->
    fail(?ERR_PROTOUSAGE, "bad notifications request ~p", [Arg]).

%% ---- actions ----

request_action(Th, {{hxml, Params}, Path, _Ns}, St) ->
    request_action(Th, {{hxml, Params}, Path}, St);
request_action(Th, {{hxml, Params}, Path}, St) when is_list(Params) ->
    {Cwd, Usid} = case Th of
                      -1 -> {[], maps:get(usid, St)};
                      _ -> T = trans(Th, St), {maps:get(cwd, T), maps:get(usid, T)}
                  end,
    case Usid of
        undefined -> fail(?ERR_NOSESSION, "no user session", []);
        _ -> ok
    end,
    Steps = case ?P:resolve(Path, Cwd) of
                {ok, S} -> S;
                {error, Code, Why} -> throw({mgmt_error, Code, Why})
            end,
    #{tag := Tag, ns := Ns, meta := Meta} = Node = last_node(Steps),
    case maps:get(kind, Node) of
        action -> ok;
        _ -> fail(?ERR_BADPATH, "~s is not an action", [?P:text(Steps)])
    end,
    Name = case [V || {<<"actionpoint">>, V} <- Meta] of
               [N | _] -> N;
               [] -> fail(?ERR_EXTERNAL, "the action ~s has no actionpoint", [?P:text(Steps)])
           end,
    case quorz_sim_dp:point(132, Name) of
        {ok, Pid, Atom, Index, _} ->
            Kp = ?P:keypath(lists:droplast(Steps)),
            case quorz_sim_provider:call(Pid, {action, Usid, Atom, Index, [Ns | Tag], Kp, Params}) of
                {ok, Out} -> {reply, Out, St};
                {error, C, Text} -> fail(C, "~s", [Text])
            end;
        none ->
            fail(?ERR_EXTERNAL, "no provider serves the actionpoint ~s", [Name])
    end;
request_action(_Th, Arg, _St) ->
    fail(?ERR_PROTOUSAGE, "bad action request ~p", [Arg]).
