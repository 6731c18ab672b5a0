%% The schema file quorz_yangc writes: one external-format term
%% {quorz_schema, 1, [{namespaces, Terms}, {mount_maps, Terms}, {names, Pairs},
%% {restrictions, Entries}, {modules, Modules}]}. Loaded into a schema source:
%% the three streams the management socket serves and what the daemon itself
%% needs beyond them.
-module(quorz_sim_schema_file).

-export([load/1, from_term/1]).

%% Reads a schema file: {ok, Source} or {error, Text}.
load(Path) ->
    case file:read_file(Path) of
        {ok, Bin} ->
            try binary_to_term(Bin) of
                Term ->
                    case from_term(Term) of
                        {ok, Source} -> {ok, Source#{file => Path}};
                        {error, Why} -> {error, lists:flatten(io_lib:format("~s: ~s", [Path, Why]))}
                    end
            catch
                error:badarg ->
                    {error, lists:flatten(io_lib:format("~s: not a schema file (undecodable)",
                                                        [Path]))}
            end;
        {error, Reason} ->
            {error, lists:flatten(io_lib:format("cannot read schema file ~s: ~s",
                                                [Path, file:format_error(Reason)]))}
    end.

%% A source from the decoded term.
from_term({quorz_schema, 1, Parts}) when is_list(Parts) ->
    Get = fun(K) -> proplists:get_value(K, Parts, []) end,
    Names = Get(names),
    case lists:all(fun({N, H}) -> is_binary(N) andalso is_integer(H); (_) -> false end, Names)
        andalso is_list(Get(namespaces)) of
        true ->
            {ok, #{namespaces => Get(namespaces), mount_maps => Get(mount_maps), names => Names,
                   restrictions => Get(restrictions), modules => Get(modules)}};
        false ->
            {error, "malformed namespace or name list"}
    end;
from_term({quorz_schema, Vsn, _}) ->
    {error, io_lib:format("schema file version ~p, this simulator reads version 1", [Vsn])};
from_term(_) ->
    {error, "not a schema file"}.
