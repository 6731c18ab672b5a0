#!/usr/bin/env bash
# Writes the seeds of dp_fd_ready_fuzz for actions, validation points,
# authentication events, access checks and error messages into
# fuzz/corpus/dp_fd_ready_fuzz. A seed is one byte (0: the control socket,
# 1: the worker socket) followed by the frame's term; the provider of
# fd_ready_fuzz.cc has daemon id 5, session 1, actionpoint "ap" and
# validation point "vp".
set -euo pipefail
cd "$(dirname "$0")/../.."
out=fuzz/corpus/dp_fd_ready_fuzz
mkdir -p "$out"
erl -noshell -eval '
Out = "'"$out"'",
Session = {1, <<"u">>, <<"a2">>, cli, 1, {127,0,0,1}, 4000, 1, <<"a">>, 0},
Seeds = [
  {"action_init", 0, {150, 1, 5, 1, ap, 1, 0}},
  {"action_values", 1, {28, 2, 5, -11, ap, 1, 152, [], 1, 0, [[1|7], [], [{[1|10], 42}]]}},
  {"action_command", 1,
   {28, 3, 5, -11, ap, 1, 153, [], 1, 0, [<<"show">>, <<"/a">>, [<<"x">>]]}},
  {"action_completion", 1,
   {28, 4, 5, -11, ap, 1, 154, [], 1, 0, [99, <<"t">>, 63, [], <<>>, <<"p">>, [1|5]]}},
  {"action_abort", 0, {151, 5, 5, 1}},
  {"action_abort_marker", 1, {28, 6, 5, -11, ap, 1, 155, [], 1, 0, []}},
  {"validate", 1, {28, 7, 5, 9, vp, 1, 147, [], 1, 0, [[[1|2]], 42]}},
  {"validate_named", 1, {28, 7, 5, 9, {vp, <<"n">>}, 1, 147, [], 1, 0, [[[1|2]], {12, 70000}]}},
  {"close_validation", 1, {146, 8, 5, 9, false, [], 1}},
  {"auth_event", 0, {181, 9, 5, Session, <<"pw">>, {true, [<<"g">>]}}},
  {"auth_failed", 0, {181, 9, 5, Session, <<"pw">>, {false, 3, <<"bad">>}}},
  {"chk_cmd_access", 0, {190, 10, 5, 1, [<<"g">>], [<<"show">>, <<"x">>], 1}},
  {"chk_data_access", 0, {191, 11, 5, 1, [<<"g">>], 9, [[1|2]], 2, 3}},
  {"chk_data_access_all", 0, {191, 12, 5, 1, [], 9, all, 2, 3}},
  {"format_cli", 0, {180, 13, 5, 1, 4, 1, [<<"a">>, [[1|2]]], <<"d">>}},
  {"format_validation", 0,
   {180, 14, 5, 1, 1, 13, {{t, 2, 0, 1, 9, [], 0}, true, [[[1|2]]], [[[1|3]]], [1]}, <<"d">>}},
  {"format_choice", 0, {180, 15, 5, 1, 16, 40, {[5, [2|6]], [[1|2]]}, <<"d">>}},
  {"format_must", 0,
   {180, 16, 5, 1, 16, 41, {<<"e">>, [[1|2]], <<"m">>, undefined, not_found}, <<"d">>}}
],
lists:foreach(fun({Name, Socket, Term}) ->
    ok = file:write_file(filename:join(Out, Name), <<Socket, (term_to_binary(Term))/binary>>)
  end, Seeds),
halt().'
