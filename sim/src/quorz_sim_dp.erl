%% The daemon's registry of data providers and user sessions: which provider
%% process serves which callpoint and actionpoint, the user sessions that
%% management clients open (announced to every registered provider), and the
%% notifications providers send (kept, and shown as report lines). Kept in
%% ETS tables owned by the daemon's main process.
-module(quorz_sim_dp).

-export([init/1, accept/1, provider_timeout/0, register_point/5, provider_gone/1, point/2,
         new_session/1, end_session/1, session/1, sessions/0, session_terms/0,
         notification/2, notifications/0, next_id/1]).

-define(POINTS, quorz_sim_points).
-define(SESSIONS, quorz_sim_sessions).
-define(NOTIFS, quorz_sim_notifications).
-define(COUNTERS, quorz_sim_counters).
-define(MAX_NOTIFS, 10000).

%% Creates the tables; Opts: provider_timeout (ms).
init(Opts) ->
    [ets:new(T, [named_table, public, Type]) || {T, Type} <- [{?POINTS, set}, {?SESSIONS, ordered_set},
                                                              {?NOTIFS, ordered_set},
                                                              {?COUNTERS, set}]],
    ets:insert(?COUNTERS, [{did, 6}, {usid, 0}, {notif, 0}, {thandle, 0}, {cursor, 0}]),
    persistent_term:put(quorz_sim_provider_timeout, maps:get(provider_timeout, Opts, 10000)),
    ok.

%% The next number of a counter (thandle, cursor).
next_id(Name) -> ets:update_counter(?COUNTERS, Name, 1).

provider_timeout() -> persistent_term:get(quorz_sim_provider_timeout, 10000).

%% A data-provider socket after the handshake (in its connection process):
%% its first message says whether it is a control socket, which starts a
%% provider, or a worker socket of a provider.
accept(Sock) ->
    case quorz_sim_wire:recv_term(Sock, 30000) of
        {ok, {1, Name, Flags}} when is_atom(Name), is_integer(Flags) ->
            Did = ets:update_counter(?COUNTERS, did, 1),
            Pid = quorz_sim_provider:start(Sock, Name, Did),
            ets:insert(?POINTS, {{did, Did}, Pid});
        {ok, {2, Did, Fd}} when is_integer(Fd) ->
            case ets:lookup(?POINTS, {did, Did}) of
                [{_, Pid}] -> quorz_sim_provider:add_worker(Pid, Sock, Fd);
                [] ->
                    quorz_sim_log:line("REFUSED a worker socket for unknown daemon id ~p", [Did]),
                    gen_tcp:close(Sock)
            end;
        Other ->
            quorz_sim_log:line("REFUSED a data-provider socket whose first message is ~p", [Other]),
            gen_tcp:close(Sock)
    end.

%% Registrations: data callpoints (130) and actionpoints (132) are looked up
%% by name.
register_point(Kind, Name, Index, Mask, Pid) ->
    Key = {Kind, atom_bin(Name)},
    case ets:lookup(?POINTS, Key) of
        [{_, Other, _, _}] when Other =/= Pid ->
            quorz_sim_log:line("REG ~s of kind ~b replaces an earlier provider's", [Name, Kind]);
        _ -> ok
    end,
    ets:insert(?POINTS, {Key, Pid, Index, Mask}).

atom_bin(A) when is_atom(A) -> atom_to_binary(A);
atom_bin(B) when is_binary(B) -> B;
atom_bin(Other) -> iolist_to_binary(io_lib:format("~p", [Other])).

%% A provider's registrations go with it (the tables are gone already when
%% the daemon stops first).
provider_gone(Pid) ->
    catch ets:match_delete(?POINTS, {'_', Pid, '_', '_'}),
    catch ets:match_delete(?POINTS, {'_', Pid}),
    ok.

%% {ok, Pid, NameAtom, Index, Mask} of the provider registered for a point
%% name, or none.
point(Kind, Name) ->
    case ets:lookup(?POINTS, {Kind, Name}) of
        [{_, Pid, Index, Mask}] -> {ok, Pid, binary_to_atom(Name), Index, Mask};
        [] -> none
    end.

providers() ->
    lists:usort([Pid || {{did, _}, Pid} <- ets:tab2list(?POINTS)]).

%% A new user session: Info holds user, context, proto, addr, port, groups,
%% ident. Announced to the providers; returns the usid.
new_session(Info) ->
    Usid = ets:update_counter(?COUNTERS, usid, 1),
    ets:insert(?SESSIONS, {Usid, Info}),
    Term = session_term(Usid, Info),
    quorz_sim_log:detail("SESSION ~b started for ~s", [Usid, maps:get(user, Info)]),
    [quorz_sim_provider:call(P, {session, Term}, provider_timeout() + 1000) || P <- providers()],
    Usid.

end_session(Usid) ->
    case ets:take(?SESSIONS, Usid) of
        [] -> {error, 1, "no such user session"};
        [_] ->
            quorz_sim_log:detail("SESSION ~b ended", [Usid]),
            [quorz_sim_provider:call(P, {close_session, Usid}, provider_timeout() + 1000)
             || P <- providers()],
            ok
    end.

session(Usid) ->
    case ets:lookup(?SESSIONS, Usid) of
        [{_, Info}] -> {ok, Info};
        [] -> none
    end.

sessions() -> [U || {U, _} <- ets:tab2list(?SESSIONS)].

session_terms() -> [session_term(U, I) || {U, I} <- ets:tab2list(?SESSIONS)].

session_term(Usid, #{user := User, context := Ctx, proto := Proto, addr := Addr, port := Port}) ->
    {Usid, User, <<>>, Ctx, Proto, Addr, Port, 1, <<>>, 0}.

%% A notification message from a provider: kept (the newest ?MAX_NOTIFS)
%% and shown.
notification(Provider, Term) ->
    N = ets:update_counter(?COUNTERS, notif, 1),
    ets:insert(?NOTIFS, {N, Provider, Term}),
    ets:delete(?NOTIFS, N - ?MAX_NOTIFS),
    quorz_sim_log:line("NOTIFICATION ~s", [notification_text(Term)]).

%% Every kept notification: [{Seq, ProviderName, Term}], oldest first.
notifications() -> ets:tab2list(?NOTIFS).

notification_text({170, Stream, Replay, Time, _Flags, {hxml, TVs}, _Extra}) ->
    io_lib:format("stream=~s~s time=~s ~s",
                  [Stream, case Replay of undefined -> ""; R -> io_lib:format(" replay=~p", [R]) end,
                   time_text(Time), tv_text(TVs)]);
notification_text(Other) ->
    io_lib:format("~p", [Other]).

time_text({19, {Y, Mo, D, H, Mi, S, _Us, _, _}}) ->
    io_lib:format("~4..0b-~2..0b-~2..0bT~2..0b:~2..0b:~2..0b", [Y, Mo, D, H, Mi, S]);
time_text(T) -> io_lib:format("~p", [T]).

tv_text(TVs) ->
    lists:join(" ", [tv(TV) || TV <- TVs]).

tv({Tag, start}) -> [tag(Tag), "{"];
tv({_Tag, stop}) -> "}";
tv({Tag, leaf}) -> tag(Tag);
tv({Tag, V}) -> [tag(Tag), "=", quorz_sim_model:format_value(V)].

tag([_Ns | T]) -> tag(T);
tag(T) when is_integer(T) ->
    case quorz_sim_yang:name(T) of
        undefined -> integer_to_list(T);
        N -> binary_to_list(N)
    end.
