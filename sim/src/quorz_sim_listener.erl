%% Accepts library connections and runs the handshake on each in a process of
%% its own. Management sockets (kind 7) are served there to the end; a
%% data-provider socket (kind 3) becomes a reader that forwards every frame
%% it receives to the daemon process as {frame, Sock, {ok, Term} | {error, R}}
%% and finally {closed, Sock, Reason}. Faults are reported to the daemon
%% process as {sim_error, Text}.
-module(quorz_sim_listener).

-export([start/3]).

%% Starts the acceptor on an already listening socket. Opts: secret,
%% handshake_timeout. The daemon process gets {dp_connected, Sock, Hello}
%% before the first frame of each data-provider socket.
start(LSock, Daemon, Opts) ->
    Pid = spawn(fun() -> receive go -> accept_loop(LSock, Daemon, Opts) end end),
    ok = gen_tcp:controlling_process(LSock, Pid),
    Pid ! go,
    Pid.

accept_loop(LSock, Daemon, Opts) ->
    case gen_tcp:accept(LSock) of
        {ok, Sock} ->
            Pid = spawn(fun() -> receive go -> connection(Sock, Daemon, Opts) end end),
            case gen_tcp:controlling_process(Sock, Pid) of
                ok -> Pid ! go;
                {error, _} -> exit(Pid, kill), gen_tcp:close(Sock)
            end,
            accept_loop(LSock, Daemon, Opts);
        {error, closed} ->
            ok;
        {error, Reason} ->
            Daemon ! {sim_error, io_lib:format("accept failed: ~p", [Reason])}
    end.

connection(Sock, Daemon, Opts) ->
    Timeout = maps:get(handshake_timeout, Opts, 10000),
    case quorz_sim_hello:accept(Sock, Opts, Timeout) of
        {ok, #{kind := Kind} = Hello} ->
            quorz_sim_log:detail("HELLO kind=~b proto=~b api=0x~8.16.0b maxdepth=~b maxkeylen=~b "
                               "secret=~s",
                               [Kind, maps:get(proto, Hello), maps:get(api, Hello),
                                maps:get(maxdepth, Hello), maps:get(maxkeylen, Hello),
                                yes_no(maps:get(secret, Hello))]),
            serve(Kind, Sock, Hello, Daemon, Opts);
        {error, {refused, Status}} ->
            quorz_sim_log:line("REFUSED connection with status ~b", [Status]),
            gen_tcp:close(Sock);
        {error, Reason} ->
            Daemon ! {sim_error, io_lib:format("handshake failed: ~p", [Reason])},
            gen_tcp:close(Sock)
    end.

serve(7, Sock, _Hello, Daemon, Opts) ->
    quorz_sim_maapi:serve(Sock, Daemon, Opts);
serve(3, Sock, _Hello, _Daemon, #{dp_accept := Accept}) ->
    Accept(Sock);
serve(3, Sock, Hello, Daemon, _Opts) ->
    Daemon ! {dp_connected, Sock, Hello},
    reader(Sock, Daemon, infinity);
serve(Kind, Sock, _Hello, Daemon, _Opts) ->
    Daemon ! {sim_error, io_lib:format("socket kind ~b is not simulated", [Kind])},
    gen_tcp:close(Sock).

%% Forwards every frame of Sock to Daemon until the socket fails or closes.
reader(Sock, Daemon, Timeout) ->
    case quorz_sim_wire:recv_frame(Sock, Timeout) of
        {ok, Payload} ->
            Daemon ! {frame, Sock, quorz_sim_wire:decode_term(Payload)},
            reader(Sock, Daemon, Timeout);
        {error, Reason} ->
            Daemon ! {closed, Sock, Reason}
    end.

yes_no(true) -> "yes";
yes_no(false) -> "no".
