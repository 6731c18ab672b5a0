%% The garbage-collection notification of knell:do_monitor_process/2.
-module(knell_tests).

-include_lib("eunit/include/eunit.hrl").

%% A process that holds terms until told to drop them.
holder() -> holder([]).
holder(Held) ->
    receive
        {hold, T} -> holder([T | Held]);
        {make, Pid, Msg, Hand} ->
            R = knell:do_monitor_process(Pid, Msg),
            [H ! {hold, R} || H <- Hand],
            holder([R | Held]);
        {drop, From} ->
            erlang:garbage_collect(),
            From ! {dropped, self()},
            holder([]);
        {sync, From} ->
            From ! {synced, self()},
            holder(Held)
    end.

spawn_holder() -> spawn_link(fun holder/0).

sync(Pid) ->
    Pid ! {sync, self()},
    receive {synced, Pid} -> ok end.

drop(Pid) ->
    Pid ! {drop, self()},
    receive {dropped, Pid} -> ok end.

expect(Msg) ->
    receive Msg -> ok after 2000 -> ?assertEqual(Msg, no_message) end.

expect_nothing() ->
    receive M -> ?assertEqual(no_message, M) after 200 -> ok end.

%% A term with parts on the heap and off it (a large binary), built by a
%% process that is gone when the message arrives.
msg_term() ->
    {gone, [1, 2.5, "text"], #{k => <<"v">>}, binary:copy(<<"x">>, 200), 1 bsl 100}.

drop_after_gc_test() ->
    H = spawn_holder(),
    H ! {make, self(), msg_term(), []},
    sync(H),
    expect_nothing(),
    drop(H),
    expect(msg_term()),
    expect_nothing().

%% The message is copied at the call: its maker has exited and its heap is
%% gone before the notification is sent.
message_as_at_call_test() ->
    Self = self(),
    H = spawn_holder(),
    {Maker, Ref} = spawn_monitor(fun() ->
                                         Local = msg_term(),
                                         R = knell:do_monitor_process(Self, {made, Local}),
                                         H ! {hold, R}
                                 end),
    receive {'DOWN', Ref, process, Maker, normal} -> ok end,
    erlang:garbage_collect(),
    sync(H),
    expect_nothing(),
    drop(H),
    expect({made, msg_term()}).

two_holders_test() ->
    A = spawn_holder(),
    B = spawn_holder(),
    A ! {make, self(), both_dropped, [B]},
    sync(A),
    sync(B),
    drop(A),
    expect_nothing(),
    drop(B),
    expect(both_dropped),
    expect_nothing().

%% The resource may notify a process other than its maker.
other_target_test() ->
    Self = self(),
    Target = spawn_link(fun() -> receive M -> Self ! {got, M} end end),
    H = spawn_holder(),
    H ! {make, Target, for_target, []},
    sync(H),
    drop(H),
    expect({got, for_target}).

%% A target that has exited receives nothing and nothing breaks.
dead_target_test() ->
    {Dead, Ref} = spawn_monitor(fun() -> ok end),
    receive {'DOWN', Ref, process, Dead, _} -> ok end,
    H = spawn_holder(),
    H ! {make, Dead, lost, []},
    sync(H),
    drop(H),
    sync(H),
    expect_nothing().

remote_pid() ->
    Node = <<"other@host">>,
    binary_to_term(<<131, 88, 100, (byte_size(Node)):16, Node/binary, 1:32, 0:32, 1:32>>).

bad_target_test_() ->
    [?_assertError(badarg, knell:do_monitor_process(T, msg))
     || T <- [not_a_pid, "<0.1.0>", 42, make_ref(), {self()}, remote_pid()]].

%% A failed call leaves no object that could later send its message.
badarg_leaves_nothing_test() ->
    [?assertError(badarg, knell:do_monitor_process(T, {leftover, T}))
     || T <- [not_a_pid, remote_pid()]],
    erlang:garbage_collect(),
    expect_nothing().

%% Loading the module again keeps earlier objects working (the resource type
%% is taken over).
reload_test() ->
    H = spawn_holder(),
    H ! {make, self(), after_reload, []},
    sync(H),
    {module, knell} = code:load_file(knell),
    true = code:soft_purge(knell),
    {module, knell} = code:load_file(knell),
    drop(H),
    expect(after_reload),
    H ! {make, self(), new_code, []},
    sync(H),
    drop(H),
    expect(new_code).
