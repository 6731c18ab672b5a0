%% Tokenizer of CLI input. The functions are native; this module only loads
%% the library that sits beside its object file.
-module(tokenize).

-export([init/2, next/2, next/3, done/2, binary/2]).

-on_load(load/0).

load() ->
    Dir = filename:dirname(code:which(?MODULE)),
    erlang:load_nif(filename:join(Dir, "tokenize"), 0).

init(_Input, _Options) -> erlang:nif_error(not_loaded).

next(_State, _Lines) -> erlang:nif_error(not_loaded).

next(_Input, _State, _Lines) -> erlang:nif_error(not_loaded).

done(_State, _Lines) -> erlang:nif_error(not_loaded).

binary(_Input, _Options) -> erlang:nif_error(not_loaded).
