#!/usr/bin/env bash
# Writes seeds for bridge_callbacks_fuzz into fuzz/corpus/bridge_callbacks_fuzz:
# one byte naming the callback op (op - 101), then the request's payload term
# without its version byte, made by the Erlang VM's own encoder. They cover
# every callback on every table, good and bad values, and keypaths of the
# wrong shape.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=fuzz/corpus/bridge_callbacks_fuzz
mkdir -p "$out"
erl -noshell -eval '
    Out = "'"$out"'",
    Top = [1745673955 | 1390021617],
    Users = 1529217067, Groups = 1540685982, Cmd = 367587804, Data = 1666319991,
    Name = 1998270519, Uid = 1587813883, Gid = 1021704153, Text1 = 880727685,
    Members = 987101583, Index = 827593980, Ops = 2113469886, Action = 571883887,
    Seeds = [
        {get_next, 101, [[Users, Top], -1, 0]},
        {get_next_cont, 101, [[Cmd, Top], {0, 1}, 0]},
        {get_next_empty, 101, [[], -1, 0]},
        {get_elem_uid, 102, [[Uid, {<<"alice">>}, Users, Top]]},
        {get_elem_members, 102, [[Members, {<<"admin">>}, Groups, Top]]},
        {get_elem_nogid, 102, [[Gid, {<<"nogid">>}, Groups, Top]]},
        {get_elem_ops, 102, [[Ops, {{12, 1}}, Data, Top]]},
        {get_elem_short, 102, [[Uid]]},
        {set_elem_uid, 104, [[Uid, {<<"alice">>}, Users, Top], 5]},
        {set_elem_uid_text, 104, [[Uid, {<<"alice">>}, Users, Top], <<"not-a-number">>]},
        {set_elem_text, 104, [[Text1, {<<"bob">>}, Users, Top], <<"Robert">>]},
        {set_elem_action, 104, [[Action, {{12, 1}}, Cmd, Top], {28, 2}]},
        {set_elem_index, 104, [[Index, {{12, 1}}, Cmd, Top], {12, 9}]},
        {set_elem_ops, 104, [[Ops, {{12, 1}}, Data, Top], <<"cr">>]},
        {create_user, 105, [[{<<"carol">>}, Users, Top]]},
        {create_rule, 105, [[{{12, 7}}, Data, Top]]},
        {create_short, 105, [[{<<"carol">>}]]},
        {remove_user, 106, [[{<<"alice">>}, Users, Top]]},
        {remove_gid, 106, [[Gid, {<<"admin">>}, Groups, Top]]},
        {remove_short, 106, [[{<<"alice">>}]]},
        {remove_two_keys, 106, [[{<<"alice">>, <<"bob">>}, Users, Top]]},
        {exists, 107, [[{<<"alice">>}, Users, Top]]}],
    lists:foreach(
        fun({File, Op, Payload}) ->
            <<131, Term/binary>> = term_to_binary(Payload),
            ok = file:write_file(filename:join(Out, atom_to_list(File)),
                                 <<(Op - 101), Term/binary>>)
        end, Seeds),
    halt().'
