#!/usr/bin/env escript
%% The Erlang VM's side of the wire checks of values and keypaths.
%%   check Dir: every Name.bin written by the library must be the external
%%              form of the term expected below (binary_to_term/1, =:=).
%%   make Dir:  writes term_to_binary of each term the library must decode.
-mode(compile).

main(["check", Dir]) -> check(Dir);
main(["make", Dir]) -> make(Dir);
main(_) -> io:format("usage: vm_terms.escript check|make Dir~n"), halt(2).

ipv6() -> {16#2001, 16#db8, 0, 0, 0, 0, 0, 1}.

%% What the library must send for each named value.
expected() ->
    Cafe = list_to_atom([99, 97, 102, 233]),
    [{noexists, not_found},
     {xmltag, [7 | 4000000000]},
     {str, <<"hello">>},
     {buf, <<0, 1, 255>>},
     {int8_min, {6, -128}},
     {int16_neg3, {7, -3}},
     {int32_5, 5},
     {int32_min, -2147483648},
     {int64_min, {9, -9223372036854775808}},
     {uint8_max, {10, 255}},
     {uint16_max, {11, 65535}},
     {uint32_5, {12, 5}},
     {uint32_max, {12, 4294967295}},
     {uint64_max, {13, 18446744073709551615}},
     {double, 3.25e-10},
     {ipv4, {10, 1, 2, 3}},
     {ipv6, ipv6()},
     {bool_true, true},
     {bool_false, false},
     {qname, {18, {p, local}}},
     {qname_noprefix, {18, {undefined, Cafe}}},
     {datetime, {19, {2024, 2, 29, 23, 59, 59, 123456, 5, 30}}},
     {datetime_notz, {19, {-3, 12, 31, 0, 0, 0, 0, [], 0}}},
     {date, {20, {2024, 2, 29, -3, 0}}},
     {time, {23, {24, 0, 0, 0, [], 0}}},
     {duration, {27, {1, 2, 3, 4, 5, 6, 7}}},
     {enum, {28, -5}},
     {bit32, {29, 2147483648}},
     {bit64, {30, 18446744073709551615}},
     {list, [1, <<"a">>, {12, 7}]},
     {list_empty, []},
     {objectref, {34, [[2 | 100], {<<"www">>, 8080}, 101, [1 | 102]]}},
     {oid, {38, <<0,0,0,1, 0,0,0,3, 0,0,0,6, 255,255,255,255>>}},
     {binary, {39, <<1, 2, 3>>}},
     {ipv4prefix, {40, {{10, 0, 0, 0}, 8}}},
     {ipv6prefix, {41, {ipv6(), 64}}},
     {default, default},
     {decimal64, {43, {-12345, 2}}},
     {identityref, {44, {11, 4294967295}}},
     {dquad, {46, <<1, 2, 3, 4>>}},
     {hexstr, {47, <<171, 205>>}},
     {ipv4_and_plen, {48, {{192, 168, 1, 1}, 24}}},
     {ipv6_and_plen, {49, {ipv6(), 128}}},
     {bitbig, {50, <<1, 0, 128>>}},
     {keypath, [[2 | 100], {<<"www">>, 8080}, 101, [1 | 102]]},
     {keypath_empty, []},
     {keypath_rows_root_first, [[1 | 102], 101, {<<"\"a b\"">>, <<"plain">>, 7}]},
     {tv_start, {[1 | 2], start}},
     {tv_stop, {[1 | 2], stop}},
     {tv_leaf, {[1 | 3], leaf}},
     {tv_delete, {[1 | 2], delete}},
     {tv_typed, {[1 | 3], not_found}},
     {tv_cdbbegin, {[1 | 2], {start, 3}}},
     {tv_bare, {42, <<"x">>}},
     {tv_signed, {[-1 | -2], 5}},
     {tv_array, [{[1 | 2], start}, {[1 | 3], {12, 9}}, {[1 | 2], stop}]},
     {values_tuple, {1, true, <<"z">>}},
     {packed_value, {1, {12, 5}}},
     {packed_keypath, {2, [[2 | 100], {<<"www">>, 8080}, 101, [1 | 102]]}},
     {packed_tag_value, {3, {[1 | 3], <<"x">>}}}].

check(Dir) ->
    Failures = lists:filtermap(
        fun({Name, Want}) ->
            File = filename:join(Dir, atom_to_list(Name) ++ ".bin"),
            case file:read_file(File) of
                {ok, Bin} ->
                    case catch binary_to_term(Bin) of
                        Want -> false;
                        Got -> {true, io_lib:format("~p: got ~p, want ~p", [Name, Got, Want])}
                    end;
                {error, Why} ->
                    {true, io_lib:format("~p: ~p", [Name, Why])}
            end
        end, expected()),
    [io:format("MISMATCH ~s~n", [F]) || F <- Failures],
    io:format("vm check: ~p terms, ~p mismatches~n", [length(expected()), length(Failures)]),
    halt(case Failures of [] -> 0; _ -> 1 end).

%% Terms made by the VM that the library must decode.
made() ->
    Cafe = list_to_atom([99, 97, 102, 233]),
    [{int_5, 5},
     {int_neg, -7},
     {int64_min, {9, -9223372036854775808}},
     {uint64_max, {13, 18446744073709551615}},
     {uint64_small, {13, 5}},
     {uint32_max, {12, 4294967295}},
     {int8_wide, {6, 300}},
     {float, 1.5},
     {atom_foo, foo},
     {atom_true, true},
     {atom_not_found, not_found},
     {atom_default, default},
     {binary, <<"abc">>},
     {xmltag, [7 | 9]},
     {string_list, [1, 2, 3]},
     {empty_list, []},
     {ipv4, {10, 1, 2, 3}},
     {ipv6, ipv6()},
     {qname, {18, {undefined, local}}},
     {qname_utf8, {18, {p, Cafe}}},
     {datetime_notz, {19, {2024, 2, 29, 23, 59, 59, 123456, [], 0}}},
     {datetime_tz, {19, {2024, 2, 29, 23, 59, 59, 0, -5, 30}}},
     {objectref, {34, [[2 | 100], {<<"k">>, 8}, 101, [1 | 102]]}},
     {oid, {38, <<0,0,0,1, 0,0,0,3>>}},
     {decimal64, {43, {-12345, 2}}},
     {identityref, {44, {11, 22}}},
     {bad_kind, {5, <<"x">>}},
     {keypath, [[2 | 100], {<<"www">>, 8080}, 101, [1 | 102]]},
     {tag_values, [{[1 | 2], start}, {[1 | 3], <<"x">>}, {[1 | 2], stop}]}].

make(Dir) ->
    ok = filelib:ensure_dir(filename:join(Dir, "x")),
    lists:foreach(
        fun({Name, Term}) ->
            Bin = case Name of
                      qname_utf8 -> term_to_binary(Term, [{minor_version, 2}]);
                      _ -> term_to_binary(Term)
                  end,
            ok = file:write_file(filename:join(Dir, atom_to_list(Name) ++ ".bin"), Bin)
        end, made()),
    io:format("vm make: ~p terms~n", [length(made())]),
    halt(0).
