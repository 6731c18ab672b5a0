%% The daemon mode of the simulator: serves the schema of its schema files
%% (and the built-in AAA model when asked), keeps the running datastore, and
%% serves management sessions and data providers until it is stopped.
-module(quorz_sim_serve).

-export([start/1, stop/1, aaa_schema/0]).

%% Starts the daemon. Cfg: port, schemas (files), aaa (boolean: also serve
%% the AAA module, compiled from sim/yang/quorz-aaa.yang, unless a schema
%% file holds it already), db (file or none), provider_timeout (ms), secret
%% (none or bytes). Returns
%% {ok, Pid, Port} once it listens, or {error, Text}.
start(Cfg) ->
    Parent = self(),
    Pid = spawn(fun() -> run(Cfg, Parent) end),
    Ref = monitor(process, Pid),
    receive
        {serve_listening, Pid, Port} -> demonitor(Ref, [flush]), {ok, Pid, Port};
        {serve_failed, Pid, Text} -> demonitor(Ref, [flush]), {error, Text};
        {'DOWN', Ref, process, Pid, Reason} ->
            {error, lists:flatten(io_lib:format("daemon stopped: ~p", [Reason]))}
    end.

%% Stops a daemon started with start/1 and waits until it is gone.
stop(Pid) ->
    Ref = monitor(process, Pid),
    Pid ! stop,
    receive {'DOWN', Ref, process, Pid, _} -> ok end.

run(Cfg, Parent) ->
    case setup(Cfg) of
        {ok, LSock, Port} ->
            quorz_sim_log:line("listening on ~b", [Port]),
            Parent ! {serve_listening, self(), Port},
            receive stop -> ok end,
            gen_tcp:close(LSock),
            catch quorz_sim_store:stop();
        {error, Text} ->
            Parent ! {serve_failed, self(), Text}
    end.

setup(Cfg) ->
    Files = maps:get(schemas, Cfg, []),
    Loaded0 = [quorz_sim_schema_file:load(F) || F <- Files],
    Loaded = Loaded0 ++ case maps:get(aaa, Cfg, false) andalso not has_aaa(Loaded0) of
                           true -> [quorz_sim_schema_file:load(aaa_schema())];
                           false -> []
                       end,
    case [E || {error, E} <- Loaded] of
        [E | _] -> {error, E};
        [] ->
            Sources = [S || {ok, S} <- Loaded],
            case quorz_sim_yang:build(Sources) of
                {error, E} -> {error, E};
                {ok, Model} ->
                    quorz_sim_schema:set_sources(Sources),
                    quorz_sim_yang:install(Model),
                    quorz_sim_dp:init(Cfg),
                    case quorz_sim_store:start(maps:get(db, Cfg, none)) of
                        {ok, _} -> listen(Cfg);
                        {error, E} -> {error, E}
                    end
            end
    end.

%% The AAA module compiled by the build beside the compiled modules
%% (<build>/sim/quorz-aaa.schema), or the file QUORZ_SIM_AAA_SCHEMA names.
aaa_schema() ->
    case os:getenv("QUORZ_SIM_AAA_SCHEMA") of
        F when is_list(F), F =/= "" -> F;
        _ -> filename:join(filename:dirname(filename:dirname(code:which(?MODULE))),
                           "quorz-aaa.schema")
    end.

has_aaa(Loaded) ->
    Ns = quorz_sim_model:ns(),
    lists:any(fun({ok, #{modules := Mods}}) -> lists:keymember(Ns, 3, Mods);
                 (_) -> false
              end, Loaded).

listen(Cfg) ->
    Opts = [binary, {packet, raw}, {active, false}, {ip, {127, 0, 0, 1}}, {reuseaddr, true},
            {nodelay, true}, {backlog, 64}],
    case gen_tcp:listen(maps:get(port, Cfg, 4565), Opts) of
        {ok, LSock} ->
            {ok, Port} = inet:port(LSock),
            quorz_sim_listener:start(LSock, self(),
                                     #{secret => maps:get(secret, Cfg, none), mgmt => true,
                                       dp_accept => fun quorz_sim_dp:accept/1}),
            {ok, LSock, Port};
        {error, Reason} ->
            {error, lists:flatten(io_lib:format("cannot listen on port ~p: ~p",
                                                [maps:get(port, Cfg, 4565), Reason]))}
    end.
