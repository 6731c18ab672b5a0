%% Many processes reading while others insert, delete, compact and empty
%% the same tables under the one table lock.
-module(jrx_stress_tests).

-include_lib("eunit/include/eunit.hrl").

-define(WRITERS, 6).
-define(READERS, 10).
-define(MILLIS, 2500).

%% The only record ever stored under a key, so that any record a reader
%% finds can be checked.
record_for({doc, Path}) -> jrx_test_records:doc(Path, {body, Path});
record_for(Path) when is_list(Path) -> jrx_test_records:cs(Path, {c3, c4}, [Path], [length(Path)]);
record_for(K) -> {item, K, {value, K}, lists:seq(1, K rem 10)}.

expected(Key) ->
    R = record_for(Key),
    Htag = case is_list(Key) of true -> jrx_test_records:htag(Key); false -> [] end,
    jrx_test_records:expected(R, {c3, c4}, Htag).

random_key() ->
    Tags = [a, b, c, d, e, [1 | 2], [1 | 3]],
    Path = [lists:nth(rand:uniform(7), Tags) || _ <- lists:seq(1, rand:uniform(4))],
    case rand:uniform(3) of
        1 -> Path;
        2 -> {doc, Path};
        3 -> rand:uniform(300)
    end.

stress_test_() ->
    {timeout, 120, [{"named, trimmed", fun() -> run(named, [trim]) end},
                    {"anonymous, compressed", fun() -> run(anonymous, [trim, compressed]) end}]}.

run(Kind, Flags) ->
    Name = jrx_test_records:fresh_name("stress"),
    T = case Kind of
            named -> jrx:new_internal(Name, [named_table | jrx_test_records:cs_options(Flags)]);
            anonymous -> jrx_test_records:new_table(Flags)
        end,
    %% The common fields come from the first cs record.
    true = jrx:insert(T, record_for([a])),
    Deadline = erlang:monotonic_time(millisecond) + ?MILLIS,
    Parent = self(),
    Spawn = fun(F) -> spawn_link(fun() -> Parent ! {done, self(), F(0)} end) end,
    Writers = [Spawn(fun(N) -> writer(T, Deadline, N) end) || _ <- lists:seq(1, ?WRITERS)],
    Readers = [Spawn(fun(N) -> reader(T, Deadline, N) end) || _ <- lists:seq(1, ?READERS)],
    Keeper = Spawn(fun(N) -> keeper(T, Deadline, N) end),
    [receive {done, P, _Rounds} -> ok end || P <- Writers ++ Readers ++ [Keeper]],
    %% Everything still stored reads back as written.
    [check(T, K) || K <- keys(T, jrx:first(T))],
    case Kind of
        named -> true = jrx:delete(Name);
        anonymous -> ok
    end.

%% Each worker runs its loop at least once, however late it gets to run.
writer(T, Deadline, N) ->
    Keys = [random_key() || _ <- lists:seq(1, 20)],
    true = jrx:insert(T, [record_for(K) || K <- Keys]),
    [true = jrx:delete(T, K) || K <- Keys, is_integer(K), rand:uniform(3) =:= 1],
    again(fun writer/3, T, Deadline, N + 1).

again(Loop, T, Deadline, N) ->
    case erlang:monotonic_time(millisecond) > Deadline of
        true -> N;
        false -> Loop(T, Deadline, N)
    end.

reader(T, Deadline, N) ->
    K = random_key(),
    check(T, K),
    _ = jrx:member(T, K),
    case K of
        _ when is_list(K) ->
            case jrx:tagpath2htagpath(T, K) of
                [] -> ok;
                Hs -> ?assertEqual(length(K), length(Hs))
            end;
        _ -> ok
    end,
    Next = jrx:next(T, K),
    ?assert(Next =:= '$end_of_table' orelse is_list(Next) orelse is_tuple(Next)
            orelse is_integer(Next)),
    _ = jrx:info(T),
    again(fun reader/3, T, Deadline, N + 1).

%% Compacts and now and then empties the table while the others work.
keeper(T, Deadline, N) ->
    ok = jrx:gc(T),
    case N rem 5 of
        4 -> true = jrx:delete_all_objects(T);
        _ -> ok
    end,
    timer:sleep(50),
    again(fun keeper/3, T, Deadline, N + 1).

check(T, K) ->
    case jrx:lookup(T, K) of
        [] -> ok;
        [R] -> ?assertEqual({K, expected(K)}, {K, R})
    end.

keys(_T, '$end_of_table') -> [];
keys(T, K) -> [K | keys(T, jrx:next(T, K))].

%% Tables created, renamed and deleted by some processes while others look
%% them up by name: a lookup finds the right record or no table, never
%% another table's data.
registry_churn_test_() ->
    {timeout, 120, fun registry_churn/0}.

registry_churn() ->
    Base = atom_to_list(jrx_test_records:fresh_name("churn")),
    Names = [list_to_atom(Base ++ "_" ++ integer_to_list(I)) || I <- lists:seq(1, 8)],
    Deadline = erlang:monotonic_time(millisecond) + ?MILLIS div 2,
    Parent = self(),
    Owners = [spawn_link(fun() -> churn(A, B, Deadline), Parent ! {done, self()} end)
              || {A, B} <- lists:zip(lists:sublist(Names, 4), lists:nthtail(4, Names))],
    Pairs = lists:zip(lists:sublist(Names, 4), lists:nthtail(4, Names)),
    Created = maps:from_list([{A, A} || {A, _} <- Pairs] ++ [{B, A} || {A, B} <- Pairs]),
    Readers = [spawn_link(fun() -> look(Created, Deadline), Parent ! {done, self()} end)
               || _ <- lists:seq(1, 6)],
    [receive {done, P} -> ok end || P <- Owners ++ Readers],
    [?assertEqual(undefined, jrx:info(N)) || N <- Names].

churn(A, B, Deadline) ->
    A = jrx:new_internal(A, [named_table]),
    true = jrx:insert(A, {owner, key, A}),
    B = jrx:rename(A, B),
    true = jrx:insert(B, {owner, key2, B}),
    true = jrx:delete(B),
    case erlang:monotonic_time(millisecond) > Deadline of
        true -> ok;
        false -> churn(A, B, Deadline)
    end.

%% A table first created as A and renamed to B holds {owner, key, A}, and
%% {owner, key2, B} once renamed: under either name, `key` names the table's
%% first name. Created maps each name to that first name.
look(Created, Deadline) ->
    Names = maps:keys(Created),
    N = lists:nth(rand:uniform(length(Names)), Names),
    case catch jrx:lookup(N, key) of
        {'EXIT', {badarg, _}} -> ok;
        [] -> ok;
        [Rec1] -> ?assertEqual({owner, key, maps:get(N, Created)}, Rec1)
    end,
    case catch jrx:lookup(N, key2) of
        {'EXIT', {badarg, _}} -> ok;
        [] -> ok;
        [Rec] -> ?assertEqual({owner, key2, N}, Rec)
    end,
    case erlang:monotonic_time(millisecond) > Deadline of
        true -> ok;
        false -> look(Created, Deadline)
    end.
