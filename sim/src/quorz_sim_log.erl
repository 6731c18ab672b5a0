%% Readable report lines on standard output, one per event.
-module(quorz_sim_log).

-export([line/2, line/1, detail/2, detail/1, set_quiet/1, quiet/0]).

%% Writes one formatted line followed by a newline; terms that the
%% formatter broke over several lines are joined back into one.
line(Format, Args) ->
    line(io_lib:format(Format, Args)).

%% Lines about single requests: left out when the daemon runs quietly.
detail(Format, Args) ->
    case quiet() of
        true -> ok;
        false -> line(Format, Args)
    end.

detail(Text) -> detail("~s", [Text]).

set_quiet(Quiet) -> persistent_term:put(quorz_sim_quiet, Quiet).

quiet() -> persistent_term:get(quorz_sim_quiet, false).

%% Writes one text line.
line(Text) ->
    Flat = re:replace(lists:flatten(Text), "\\n\\s*", " ", [global, {return, list}, unicode]),
    io:format(standard_io, "~ts~n", [Flat]).
