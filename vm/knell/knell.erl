%% Notification of a term's garbage collection. The function is native; this
%% module only loads the library that sits beside its object file.
-module(knell).

-export([do_monitor_process/2]).

-on_load(load/0).

load() ->
    Dir = filename:dirname(code:which(?MODULE)),
    erlang:load_nif(filename:join(Dir, "knell"), 0).

%% Returns a term; when no process refers to it any more, Msg is sent to Pid.
do_monitor_process(_Pid, _Msg) -> erlang:nif_error(not_loaded).
