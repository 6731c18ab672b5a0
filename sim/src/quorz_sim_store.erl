%% The running datastore: the configuration tree in memory, written to its
%% file on every commit (a temporary file beside it, synced, renamed over
%% the file, then the folder synced) and read back at start, so that neither
%% a restart nor a killed daemon loses a committed change.
-module(quorz_sim_store).
-behaviour(gen_server).

-export([start/1, stop/0, snapshot/0, commit/1, read_file/1, write_file/2]).
-export([init/1, handle_call/3, handle_cast/2]).

-define(MAGIC, quorz_sim_datastore).

%% Starts the store on the file Path (none: in memory only). {ok, Pid} or
%% {error, Text} when the file exists but cannot be read.
start(Path) ->
    case read_file(Path) of
        {ok, Tree} -> gen_server:start({local, ?MODULE}, ?MODULE, {Path, Tree}, []);
        {error, Text} -> {error, Text}
    end.

stop() -> gen_server:stop(?MODULE).

%% {Version, Tree} of the running configuration.
snapshot() -> gen_server:call(?MODULE, snapshot, infinity).

%% Applies the edits ({set, Steps, V}, {create, Steps}, {delete, Steps}) in
%% order to the running configuration and makes the result durable: {ok,
%% Version}, or {error, Code, Text} with nothing changed.
commit(Edits) -> gen_server:call(?MODULE, {commit, Edits}, infinity).

init({Path, Tree}) ->
    {ok, #{path => Path, tree => Tree, version => 0}}.

handle_call(snapshot, _From, #{tree := T, version := V} = St) ->
    {reply, {V, T}, St};
handle_call({commit, Edits}, _From, #{tree := T, version := V, path := Path} = St) ->
    case apply_edits(T, Edits) of
        {ok, T} ->
            {reply, {ok, V}, St};
        {ok, T1} ->
            case write_file(Path, T1) of
                ok -> {reply, {ok, V + 1}, St#{tree := T1, version := V + 1}};
                {error, Text} -> {reply, {error, 24, Text}, St}
            end;
        {error, _, _} = E ->
            {reply, E, St}
    end.

handle_cast(_Msg, St) -> {noreply, St}.

apply_edits(T, []) -> {ok, T};
apply_edits(T, [E | Rest]) ->
    R = case E of
            {set, Steps, V} -> quorz_sim_tree:set(T, Steps, V);
            {create, Steps} -> quorz_sim_tree:create(T, Steps);
            {delete, Steps} -> quorz_sim_tree:delete(T, Steps)
        end,
    case R of
        {ok, T1} -> apply_edits(T1, Rest);
        Err -> Err
    end.

%% The tree in a datastore file: an empty tree when there is no file yet.
read_file(none) -> {ok, quorz_sim_tree:empty()};
read_file(Path) ->
    case file:read_file(Path) of
        {ok, Bin} ->
            try binary_to_term(Bin) of
                {?MAGIC, 1, Tree} when is_map(Tree) -> {ok, Tree};
                _ -> {error, Path ++ ": not a datastore file"}
            catch
                error:badarg -> {error, Path ++ ": the datastore file is damaged"}
            end;
        {error, enoent} ->
            {ok, quorz_sim_tree:empty()};
        {error, Reason} ->
            {error, Path ++ ": " ++ file:format_error(Reason)}
    end.

%% Writes the tree durably: ok or {error, Text}.
write_file(none, _Tree) -> ok;
write_file(Path, Tree) ->
    Tmp = Path ++ ".tmp",
    Bin = term_to_binary({?MAGIC, 1, Tree}),
    case file:open(Tmp, [write, raw, binary]) of
        {ok, F} ->
            R = chain([fun() -> file:write(F, Bin) end, fun() -> file:sync(F) end]),
            ok = file:close(F),
            case chain([fun() -> R end, fun() -> file:rename(Tmp, Path) end,
                        fun() -> sync_dir(filename:dirname(Path)) end]) of
                ok -> ok;
                {error, Reason} ->
                    _ = file:delete(Tmp),
                    {error, "cannot write the datastore " ++ Path ++ ": " ++ reason(Reason)}
            end;
        {error, Reason} ->
            {error, "cannot write the datastore " ++ Tmp ++ ": " ++ reason(Reason)}
    end.

chain([]) -> ok;
chain([F | Rest]) ->
    case F() of
        ok -> chain(Rest);
        Err -> Err
    end.

reason(R) when is_atom(R) -> file:format_error(R);
reason(R) -> lists:flatten(io_lib:format("~p", [R])).

%% The VM cannot open a folder, so the folder's entry for the renamed file is
%% made durable by the system's sync program (fsync of the folder).
sync_dir(Dir) ->
    case os:find_executable("sync") of
        false -> {error, "no sync program to sync the folder"};
        Exe ->
            Port = open_port({spawn_executable, Exe}, [{args, [Dir]}, exit_status]),
            receive
                {Port, {exit_status, 0}} -> ok;
                {Port, {exit_status, N}} -> {error, "sync of the folder exited with " ++ integer_to_list(N)}
            end
    end.
