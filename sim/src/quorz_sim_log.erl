%% Readable report lines on standard output, one per event.
-module(quorz_sim_log).

-export([line/2, line/1]).

%% Writes one formatted line followed by a newline; terms that the
%% formatter broke over several lines are joined back into one.
line(Format, Args) ->
    line(io_lib:format(Format, Args)).

%% Writes one text line.
line(Text) ->
    Flat = re:replace(lists:flatten(Text), "\\n\\s*", " ", [global, {return, list}, unicode]),
    io:format(standard_io, "~ts~n", [Flat]).
