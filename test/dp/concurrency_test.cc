// Eight worker sockets served by eight threads plus the control thread:
// thousands of transactions, interrupts racing the closes, data replies and
// closes completed late from another thread. Every context must be freed
// exactly once (the sanitizers and the slot table tell).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "dp/dp_internal.h"
#include "dp_peer.h"

using namespace dptest;

namespace {

constexpr int kWorkers = 8;
constexpr int kTransPerWorker = 600;

// The initialiser of this constant runs before main, so quorz_init has happened before a test
// builds a Harness. The two variables are removed first, so that values left in the caller's
// environment are gone by the time the library starts.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("dp_concurrency", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

// Work handed to the replier thread: finish a delayed request.
struct Late {
    // The context is borrowed: the queue holds a bare pointer and frees nothing, so the entry must
    // be completed while the transaction is still open.
    quorz_trans_ctx *t;
    bool data;  // a get_elem value, else a delayed finish
};

// Guards g_late and g_late_stop, which the serving threads fill and the replier drains.
std::mutex g_late_mu;
std::condition_variable g_late_cv;
std::deque<Late> g_late;
bool g_late_stop = false;
// Filled by the test before it starts a serving thread and read without a lock from then on, so it
// must not change while threads run.
int g_worker_fd[kWorkers];
// Counts interrupt callbacks that ran, not interrupts sent. An interrupt that loses the race
// against its close may find no transaction, so this may end below the number sent.
std::atomic<int> g_interrupts{0};

// A delayed request may be completed only after its callback returned: the
// callbacks stage their work and the serving thread hands it over after
// quorz_fd_ready.
thread_local std::vector<Late> t_staged;

// Takes no lock, because the staging vector belongs to the calling thread. The entry stays
// invisible to the replier until the same thread calls hand_over.
void push_late(Late l) {
    t_staged.push_back(l);
}

// Moves the staged entries in callback order. With nothing staged it still notifies, which is
// harmless since the replier tests its predicate again. One wake-up is enough for several entries
// because there is one replier and it takes entries until the queue is empty.
void hand_over() {
    std::lock_guard<std::mutex> g(g_late_mu);
    for (const Late &l : t_staged) g_late.push_back(l);
    t_staged.clear();
    g_late_cv.notify_one();
}

int c_init(quorz_trans_ctx *t) {
    // The driver builds handles as (i + 1) * kWorkers + w, so the remainder gives back the worker:
    // for i = 1 and w = 3 the handle is 19, and 19 % 8 is 3. Both formulas must change together,
    // or replies turn up on a socket whose driver does not expect them.
    quorz_trans_set_fd(t, g_worker_fd[t->thandle % kWorkers]);
    return QUORZ_OK;
}
int c_lock(quorz_trans_ctx *) {
    return QUORZ_OK;
}
int c_finish(quorz_trans_ctx *t) {
    // Handles divisible by 3 take the late path, so 9 is finished by the replier and 10 at once.
    // As 3 and 8 share no factor, every worker gets both kinds over its run.
    if (t->thandle % 3 == 0) {
        push_late({t, false});
        return QUORZ_DELAYED_RESPONSE;
    }
    return QUORZ_OK;
}
void c_interrupt(quorz_trans_ctx *t) {
    // The drivers' handles start at 8, so this filter lets all of them through and leaves out a
    // context without a positive handle.
    if (t->thandle > 0) g_interrupts++;
}
int c_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *) {
    // A handle has the same parity as its worker, since (i + 1) * 8 is even. Workers 0, 2, 4 and 6
    // therefore get late values and the odd ones get theirs from inside the callback.
    if (t->thandle % 2 == 0) {
        push_late({t, true});
        return QUORZ_DELAYED_RESPONSE;
    }
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = t->thandle;
    return quorz_data_reply_value(t, &v);
}

// The op and ref of a reply frame.
bool head(const fake::Frame &f, long &op, long &ref) {
    int index = 0, version = 0, arity = 0;
    const char *b = f.bytes.data();
    return ei_decode_version(b, &index, &version) == 0 &&
           ei_decode_tuple_header(b, &index, &arity) == 0 && ei_decode_long(b, &index, &op) == 0 &&
           ei_decode_long(b, &index, &ref) == 0;
}

// Serves one socket until the daemon closes it.
void serve(quorz_daemon_ctx *dx, int fd, std::atomic<int> &failures) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
            failures++;
            return;
        }
        int rv = quorz_fd_ready(dx, fd);
        // Runs before rv is looked at, so work staged during the last call is handed over even
        // when that call reports end of file or an error.
        hand_over();
        if (rv == QUORZ_EOF) return;
        if (rv == QUORZ_ERR) failures++;
    }
}

}  // namespace

TEST(DpConcurrency, WorkersInterruptsAndLateReplies) {
    Harness h("dp_concurrency");
    h.connect_control();
    for (int w = 0; w < kWorkers; ++w) {
        h.connect_worker();
        // Keeps the library's end of the pair; the drivers use the other end, wk_peer, at the same
        // index.
        g_worker_fd[w] = h.wk[static_cast<std::size_t>(w)];
    }
    quorz_trans_cbs tc{};
    tc.init = c_init;
    tc.trans_lock = c_lock;
    tc.finish = c_finish;
    tc.interrupt = c_interrupt;
    ASSERT_EQ(quorz_register_trans_callbacks(h.dx, &tc), QUORZ_OK);
    // Takes the registration message off the control socket. If it stayed there, ctl_reader would
    // meet it later and count its op as a failure.
    h.recv(h.ctl_peer);
    quorz_data_cbs dc{};
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "cp");
    dc.get_elem = c_get_elem;
    ASSERT_EQ(quorz_register_data_callbacks(h.dx, &dc), QUORZ_OK);
    h.recv(h.ctl_peer);
    ASSERT_EQ(h.register_done(), QUORZ_OK);

    // The library's threads: control, workers, and the late replier.
    std::atomic<int> lib_failures{0};
    std::vector<std::thread> lib;
    // The control socket has a thread of its own, so a new transaction or an interrupt can be
    // handled while the worker sockets are busy.
    lib.emplace_back(serve, h.dx, h.ctl, std::ref(lib_failures));
    for (int w = 0; w < kWorkers; ++w)
        lib.emplace_back(serve, h.dx, g_worker_fd[w], std::ref(lib_failures));
    std::thread replier([&] {
        for (;;) {
            Late l;
            {
                std::unique_lock<std::mutex> g(g_late_mu);
                g_late_cv.wait(g, [] { return g_late_stop || !g_late.empty(); });
                // An empty queue gets past the wait only when the stop flag is set. Testing the
                // queue and not the flag means that entries still queued at the stop are completed
                // before the thread leaves.
                if (g_late.empty()) return;
                l = g_late.front();
                g_late.pop_front();
            }
            // The reply is sent after the queue lock is released, so a slow send does not hold up
            // a serving thread in hand_over. No line below uses l.t after its reply: the driver
            // reacts to that reply by moving on, and the transaction may end meanwhile.
            int rv;
            if (l.data) {
                quorz_value_t v{};
                v.type = C_INT32;
                v.val.i32 = l.t->thandle;
                rv = quorz_data_reply_value(l.t, &v);
            } else {
                rv = quorz_delayed_reply_ok(l.t);
            }
            if (rv != QUORZ_OK) lib_failures++;
        }
    });

    // The daemon's side: a control reader and one driver per worker.
    std::mutex ctl_write;
    std::mutex waits_mu;
    std::condition_variable waits_cv;
    // Keyed by ref, which equals the handle here. Entries are not removed, which is fine because
    // no handle is used twice.
    std::map<long, bool> started;
    std::atomic<int> acks{0}, sent_interrupts{0}, daemon_failures{0};
    std::thread ctl_reader([&] {
        fake::Peer p(h.ctl_peer);
        fake::Frame f;
        // Ends when the control peer is shut down after the serving threads have been told to
        // stop.
        while (p.read_frame(f)) {
            long op = 0, ref = 0;
            if (!head(f, op, ref)) {
                daemon_failures++;
                continue;
            }
            // Two kinds of answer belong on this socket: 30 for an interrupt and 20 for a new
            // transaction. The rest are answered on the worker sockets, so another op here means a
            // reply went the wrong way.
            if (op == 30) {
                acks++;
            } else if (op == 20) {
                std::lock_guard<std::mutex> g(waits_mu);
                started[ref] = true;
                waits_cv.notify_all();
            } else {
                daemon_failures++;
            }
        }
    });
    // Eight drivers write to the one control socket, and the lock keeps their frames from mixing.
    // A worker socket has a single driver as its writer and needs no such lock.
    auto ctl_send = [&](const B &b) {
        std::lock_guard<std::mutex> g(ctl_write);
        h.send(h.ctl_peer, b);
    };
    std::vector<std::thread> drivers;
    for (int w = 0; w < kWorkers; ++w) {
        drivers.emplace_back([&, w] {
            int peer = h.wk_peer[static_cast<std::size_t>(w)];
            fake::Peer wp(peer);
            fake::Frame f;
            // Reads one frame and requires exactly this op and ref. A driver waits for each answer
            // before it sends the next worker request, so a duplicate or misplaced reply is
            // noticed at the following call.
            auto expect = [&](long want_op, long want_ref) {
                long op = 0, ref = 0;
                if (!wp.read_frame(f) || !head(f, op, ref) || op != want_op || ref != want_ref)
                    daemon_failures++;
            };
            for (int i = 0; i < kTransPerWorker; ++i) {
                // Handles are unique across drivers and rounds: worker 0 uses 8, 16 and so on up
                // to 4800, worker 7 uses 15 up to 4807.
                int th = (i + 1) * kWorkers + w;
                B nt;
                // The handle is sent as the ref too, which lets ctl_reader mark the transaction
                // started without knowing which driver asked.
                nt.tuple(10).i(20).i(th).i(h.did).i(0).i(2).i(1).i(2).i(th).nil().i(0);
                ctl_send(nt);
                {
                    std::unique_lock<std::mutex> g(waits_mu);
                    // The answer must be seen before the lock goes out, because the two requests
                    // travel on different sockets and different threads serve them. Without the
                    // wait the lock could be handled before the transaction exists. After a
                    // timeout the driver gives up its remaining rounds.
                    if (!waits_cv.wait_for(g, std::chrono::seconds(5),
                                           [&] { return started.count(th) > 0; })) {
                        daemon_failures++;
                        return;
                    }
                }
                B lock;
                lock.tuple(7).i(21).i(th).i(h.did).i(th).nil().i(1).i(0);
                h.send(peer, lock);
                expect(21, th);
                B get;
                get.tuple(11).i(28).i(th).i(h.did).i(th).a("cp").i(1).i(102).nil().i(1).i(0);
                get.list(1).list(1).tag(1, 2).nil().nil();
                h.send(peer, get);
                expect(28, th);
                // Sent just before the close but on the control socket, so either thread may get
                // there first. That race is the point of the test, and the driver does not wait
                // for the interrupt's answer here.
                if (i % 2 == 0) {
                    B intr;
                    intr.tuple(4).i(30).i(th).i(h.did).i(th);
                    ctl_send(intr);
                    sent_interrupts++;
                }
                B close;
                close.tuple(7).i(27).i(th).i(h.did).i(th).nil().i(1).i(0);
                h.send(peer, close);
                expect(27, th);
            }
        });
    }
    for (auto &d : drivers) d.join();
    // Let the last acknowledgements arrive, then close everything.
    for (int k = 0; k < 500 && acks.load() < sent_interrupts.load(); ++k) usleep(10000);
    for (int &fd : h.wk_peer) {
        shutdown(fd, SHUT_RDWR);
    }
    shutdown(h.ctl_peer, SHUT_RDWR);
    // The serving threads go first because they feed the replier. Once they are joined no more
    // work can arrive, and the replier can be told to drain and stop.
    for (auto &t : lib) t.join();
    ctl_reader.join();
    {
        std::lock_guard<std::mutex> g(g_late_mu);
        // Set under the mutex so that the replier cannot test the flag, miss the change and then
        // sleep through the notification.
        g_late_stop = true;
        g_late_cv.notify_all();
    }
    replier.join();

    EXPECT_EQ(daemon_failures.load(), 0);
    EXPECT_EQ(lib_failures.load(), 0);
    EXPECT_EQ(acks.load(), sent_interrupts.load());
    // Even rounds send an interrupt, which makes 300 for each worker and 2400 in all. An odd
    // number of rounds would need another formula.
    EXPECT_EQ(sent_interrupts.load(), kWorkers * kTransPerWorker / 2);
    EXPECT_LE(g_interrupts.load(), sent_interrupts.load());
    int alive = 0;
    // The comparison is done before the addition, so each occupied slot adds one. A context that
    // was not freed would still be in the table.
    for (int i = 0; i < h.dx->num_slots; ++i) alive += h.dx->slots[i] != nullptr;
    EXPECT_EQ(alive, 0);
    quorz_user_info u;
    EXPECT_EQ(quorz_get_user_info(h.dx, 1, &u), QUORZ_OK);
    EXPECT_EQ(u.refc, 2);  // the registration and the copy's own lookup
}

// Actions and validation points on four action/validation sockets, each
// served by its own thread beside the control thread: half of the replies
// are delayed and sent by a replier thread while the socket threads already
// dispatch the next requests, and aborts race the callbacks. Every request
// gets exactly one well-formed reply and every session ends idle.
namespace {

constexpr int kSessions = 4;
constexpr int kRounds = 300;

// Actions and validations share these sockets: session s uses entry s for both.
int g_session_fd[kSessions];

// Work for the replier: a delayed action, validation or warning reply.
struct Job {
    // One of the two pointers is set and the other is null, so kind must be tested before either
    // is used: kind 0 goes with u, kinds 1 and 2 with t.
    quorz_user_info *u;
    quorz_trans_ctx *t;
    int kind;  // 0 action values, 1 validation ok, 2 validation warning
};
std::mutex g_job_mu;
std::condition_variable g_job_cv;
std::deque<Job> g_jobs;
bool g_jobs_stop = false;
// Staged for each thread for the same reason as t_staged: a context may be completed from
// elsewhere only after its callback has returned.
thread_local std::vector<Job> t_jobs;
std::atomic<int> g_aborts_called{0};

void hand_over_jobs() {
    std::lock_guard<std::mutex> g(g_job_mu);
    for (const Job &j : t_jobs) g_jobs.push_back(j);
    t_jobs.clear();
    g_job_cv.notify_one();
}

int s_init(quorz_user_info *u) {
    // Sessions count from 1 and the array from 0, so usid 1 maps to entry 0 and usid 4 to entry 3.
    quorz_action_set_fd(u, g_session_fd[(u->usid - 1) % kSessions]);
    return QUORZ_OK;
}
int s_abort(quorz_user_info *) {
    g_aborts_called++;
    return QUORZ_OK;
}
int s_action(quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *p, int n) {
    if (u->ref % 2 == 0) {
        t_jobs.push_back({u, nullptr, 0});
        return QUORZ_DELAYED_RESPONSE;
    }
    return quorz_action_reply_values(u, p, n);
}
int s_vinit(quorz_trans_ctx *t) {
    // The validation driver uses (i + 1) * kSessions + s as the handle, so the remainder is s, and
    // the checks arrive on the socket that also carries this session's actions.
    quorz_trans_set_fd(t, g_session_fd[t->thandle % kSessions]);
    return QUORZ_OK;
}
int s_validate(quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
    // Splits the checks three ways: a late success, a late warning and an immediate success. The
    // driver numbers its checks consecutively to reach all of them.
    switch (t->ref % 3) {
        case 0:
            t_jobs.push_back({nullptr, t, 1});
            return QUORZ_DELAYED_RESPONSE;
        case 1:
            t_jobs.push_back({nullptr, t, 2});
            return QUORZ_DELAYED_RESPONSE;
        default:
            return QUORZ_OK;
    }
}

// Serves one socket until the daemon closes it, handing delayed work over
// once each request is handled.
void serve_jobs(quorz_daemon_ctx *dx, int fd, std::atomic<int> &failures) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
            failures++;
            return;
        }
        int rv = quorz_fd_ready(dx, fd);
        // Must follow quorz_fd_ready and come before the returns: earlier, the replier could
        // complete a request still inside its callback; later, jobs staged by the last call would
        // be lost.
        hand_over_jobs();
        if (rv == QUORZ_EOF) return;
        if (rv == QUORZ_ERR) failures++;
    }
}

// The arity of a reply frame's tuple.
int arity(const fake::Frame &f) {
    int index = 0, version = 0, n = 0;
    if (ei_decode_version(f.bytes.data(), &index, &version) < 0 ||
        ei_decode_tuple_header(f.bytes.data(), &index, &n) < 0)
        return -1;
    return n;
}

}  // namespace

TEST(DpConcurrency, DelayedActionAndValidationRepliesFromAnotherThread) {
    Harness h("dp_concurrency_actions");
    h.connect_control();
    for (int w = 0; w < kSessions; ++w) {
        h.connect_worker();
        g_session_fd[w] = h.wk[static_cast<std::size_t>(w)];
    }
    quorz_action_cbs ac{};
    std::snprintf(ac.actionpoint, sizeof ac.actionpoint, "ap");
    ac.init = s_init;
    ac.abort = s_abort;
    ac.action = s_action;
    ASSERT_EQ(quorz_register_action_callbacks(h.dx, &ac), QUORZ_OK);
    h.recv(h.ctl_peer);
    quorz_trans_validation_cbs vc{s_vinit, nullptr};
    quorz_register_trans_validation_callbacks(h.dx, &vc);
    quorz_valpoint_cb vp{};
    std::snprintf(vp.valpoint, sizeof vp.valpoint, "vp");
    vp.validate = s_validate;
    ASSERT_EQ(quorz_register_validation_point(h.dx, &vp), QUORZ_OK);
    h.recv(h.ctl_peer);
    // The listed numbers match the usids the four drivers use, s + 1.
    ASSERT_EQ(h.register_done({1, 2, 3, 4}), QUORZ_OK);

    std::atomic<int> lib_failures{0};
    std::vector<std::thread> lib;
    lib.emplace_back(serve_jobs, h.dx, h.ctl, std::ref(lib_failures));
    for (int w = 0; w < kSessions; ++w)
        lib.emplace_back(serve_jobs, h.dx, g_session_fd[w], std::ref(lib_failures));
    std::thread replier([&] {
        for (;;) {
            Job j;
            {
                std::unique_lock<std::mutex> g(g_job_mu);
                g_job_cv.wait(g, [] { return g_jobs_stop || !g_jobs.empty(); });
                if (g_jobs.empty()) return;
                j = g_jobs.front();
                g_jobs.pop_front();
            }
            int rv;
            if (j.kind == 0) {
                quorz_tag_value_t tv{};
                tv.tag.tag = 10;
                tv.tag.ns = 1;
                tv.v.type = C_INT32;
                tv.v.val.i32 = j.u->usid;
                rv = quorz_action_reply_values(j.u, &tv, 1);
            } else if (j.kind == 1) {
                rv = quorz_delayed_reply_ok(j.t);
            } else {
                // The text is set before the warning is sent so that it is in place when the reply
                // is made.
                quorz_trans_set_error(j.t, "warned");
                rv = quorz_delayed_reply_validation_warn(j.t);
            }
            if (rv != QUORZ_OK) lib_failures++;
        }
    });

    // The daemon's side: a control reader and one driver per session.
    std::mutex ctl_write, ctl_mu;
    std::condition_variable ctl_cv;
    // An entry is stored by ctl_reader and erased by the driver that waited for it, so each answer
    // is consumed once.
    std::map<long, int> ctl_replies;  // ref -> arity of the reply
    std::atomic<int> daemon_failures{0}, aborted_answers{0};
    std::thread ctl_reader([&] {
        fake::Peer p(h.ctl_peer);
        fake::Frame f;
        while (p.read_frame(f)) {
            long op = 0, ref = 0;
            // A short-circuit keeps op from being judged when decoding failed. Answers with op 28
            // and 146 are read from the worker sockets instead.
            if (!head(f, op, ref) || (op != 150 && op != 151 && op != 145)) {
                daemon_failures++;
                continue;
            }
            std::lock_guard<std::mutex> g(ctl_mu);
            ctl_replies[ref] = arity(f);
            ctl_cv.notify_all();
        }
    });
    auto ctl_send = [&](const B &b) {
        std::lock_guard<std::mutex> g(ctl_write);
        h.send(h.ctl_peer, b);
    };
    auto ctl_wait = [&](long ref) {
        std::unique_lock<std::mutex> g(ctl_mu);
        // The predicate looks the ref up first, so an answer that came before the wait began is
        // found at once. After five seconds the result is -1, which the callers treat as a wrong
        // arity.
        if (!ctl_cv.wait_for(g, std::chrono::seconds(5), [&] { return ctl_replies.count(ref); }))
            return -1;
        int a = ctl_replies[ref];
        ctl_replies.erase(ref);
        return a;
    };
    std::vector<std::thread> drivers;
    for (int s = 0; s < kSessions; ++s) {
        drivers.emplace_back([&, s] {
            int usid = s + 1;
            int peer = h.wk_peer[static_cast<std::size_t>(s)];
            fake::Peer wp(peer);
            fake::Frame f;
            auto expect = [&](long want_op, long want_ref, int want_arity) {
                long op = 0, ref = 0;
                if (!wp.read_frame(f) || !head(f, op, ref) || op != want_op || ref != want_ref ||
                    (want_arity && arity(f) != want_arity)) {
                    daemon_failures++;
                    return -1;
                }
                return arity(f);
            };
            for (int i = 0; i < kRounds; ++i) {
                // The factor 10 leaves ten refs for each round, of which offsets 0 to 7 are used.
                // Session 2 in round 5 starts at 2000050, so neither another round nor another
                // session can produce the same ref.
                long ref = (usid * 100000L + i) * 10;
                B init;
                init.tuple(7).i(150).i(ref).i(h.did).i(usid).a("ap").i(1).i(0);
                ctl_send(init);
                // The action must be initialised before the callback goes out on the other socket.
                // Without this answer the rest of the run makes no sense, so the driver stops.
                if (ctl_wait(ref) != 5) {
                    daemon_failures++;
                    return;
                }
                B cb;
                cb.tuple(11).i(28).i(ref + 1).i(h.did).i(-usid - 10).a("ap").i(1).i(152).nil();
                cb.i(usid).i(0).list(3).tag(1, 7).nil();
                cb.list(1).tuple(2).tag(1, 10).i(i).nil().nil();
                h.send(peer, cb);
                // One round in four, 75 for each session and 300 overall, sends an abort without
                // waiting for the action's answer. The two requests are served by different
                // threads and can overtake each other.
                if (i % 4 == 3) {
                    // An abort racing the callback and its (delayed) reply.
                    B ab;
                    ab.tuple(4).i(151).i(ref + 2).i(h.did).i(usid);
                    ctl_send(ab);
                }
                // Both outcomes are legal when an abort is racing, so the arity is left open here
                // and sorted out below.
                int a = expect(28, ref + 1, 0);
                if (a == 5) aborted_answers++;
                // An answer of arity 5 is the aborted form, which is wrong in a round that sent no
                // abort.
                if (a == 5 && i % 4 != 3) daemon_failures++;
                // The abort names the session but no round. Unless its answer is awaited here, it
                // could still be pending when the next round starts and hit the new action.
                if (i % 4 == 3 && ctl_wait(ref + 2) != 3) daemon_failures++;
                if (i % 3 != 0) continue;
                // A validation phase with three checks on this socket.
                int th = (i + 1) * kSessions + s;
                B nv;
                nv.tuple(8).i(145).i(ref + 3).i(h.did).i(2).i(usid).i(th).a("true").nil();
                ctl_send(nv);
                if (ctl_wait(ref + 3) != 5) daemon_failures++;
                // Three refs in a row leave three different remainders modulo 3, the number
                // s_validate switches on. With ref 1000000 they are 1000004, 1000005 and 1000006,
                // with remainders 2, 0 and 1. All three answers have arity 4, warning included.
                for (int k = 4; k < 7; ++k) {
                    B v;
                    v.tuple(11).i(28).i(ref + k).i(h.did).i(th).a("vp").i(1).i(147).nil();
                    v.i(usid).i(0).list(2).list(1).tag(1, 2).nil().i(k).nil();
                    h.send(peer, v);
                    expect(28, ref + k, 4);
                }
                // Ends the validation phase on the worker socket, after its three answers have
                // been read, so no check is outstanding at that point.
                B cv;
                cv.tuple(7).i(146).i(ref + 7).i(h.did).i(th).a("false").nil().i(usid);
                h.send(peer, cv);
                expect(146, ref + 7, 4);
            }
        });
    }
    for (auto &d : drivers) d.join();
    for (int &fd : h.wk_peer) shutdown(fd, SHUT_RDWR);
    shutdown(h.ctl_peer, SHUT_RDWR);
    for (auto &t : lib) t.join();
    ctl_reader.join();
    {
        std::lock_guard<std::mutex> g(g_job_mu);
        g_jobs_stop = true;
        g_job_cv.notify_all();
    }
    replier.join();

    EXPECT_EQ(daemon_failures.load(), 0);
    EXPECT_EQ(lib_failures.load(), 0);
    // An abort that found the action initialised called abort and turned
    // the callback into "Action aborted"; one that came later only called
    // abort, or found the session idle again.
    EXPECT_LE(aborted_answers.load(), kSessions * kRounds / 4);
    EXPECT_GE(g_aborts_called.load(), aborted_answers.load());
    for (int usid = 1; usid <= kSessions; ++usid) {
        quorz_user_info u;
        ASSERT_EQ(quorz_get_user_info(h.dx, usid, &u), QUORZ_OK);
        // Checked after all threads are joined. A session left in another state would mean that an
        // action or abort was not finished.
        EXPECT_EQ(u.action_state, QUORZ_ACTION_IDLE);
        EXPECT_EQ(u.refc, 2);  // the registration and the copy's own lookup
    }
    int alive = 0;
    for (int i = 0; i < h.dx->num_slots; ++i) alive += h.dx->slots[i] != nullptr;
    EXPECT_EQ(alive, 0);
}

// ---- Notification streams: replays and sends from several threads ----
//
// The control thread serves replay and log-times requests; each replay
// callback hands its context at once to a pool of replayer threads, which
// move it to a socket of their own, send the replayed notifications and
// complete the replay, while another thread sends live notifications and a
// third SNMP traps on a context of its own. Sends that share a socket are
// serialised by the application, as it must. The daemon checks every frame.

namespace {

constexpr int kReplaySockets = 4;
constexpr int kReplays = 40;
constexpr int kPerReplay = 40;
// The counts from here on are tied to exact frame numbers in the readers below; changing one
// changes how many frames a reader waits for.
constexpr int kLive = 400;
constexpr int kTraps = 300;
constexpr int kLogTimes = 20;

std::mutex g_live_mu;                         // the stream's own socket
std::mutex g_replay_sock_mu[kReplaySockets];  // one replay at a time per socket
int g_replay_fd[kReplaySockets];
std::mutex g_pool_mu;
std::condition_variable g_pool_cv;
std::deque<quorz_notification_ctx *> g_pool;
bool g_pool_stop = false;
const quorz_datetime kAt = {2024, 1, 2, 3, 4, 5, 6, 0, 0};

// Runs in the control thread and returns without sending anything. The context belongs to the
// replayer that pops it until the replay is complete.
int c_replay(quorz_notification_ctx *n, quorz_datetime *, quorz_datetime *) {
    std::lock_guard<std::mutex> g(g_pool_mu);
    g_pool.push_back(n);
    g_pool_cv.notify_one();
    return QUORZ_OK;
}

int c_log_times(quorz_notification_ctx *n) {
    // The second time is passed as null, and the test expects it to appear as not_found in the
    // answer.
    return quorz_notification_reply_log_times(n, &kAt, nullptr);
}

// One replay, start to end, in a replayer thread.
bool run_replay(quorz_notification_ctx *n) {
    // Replay ids run from 1 to 40, so each of the four sockets gets ten: id 6 goes to socket 2.
    int s = n->replay_id % kReplaySockets;
    // Held for the whole replay, so another replay cannot put its frames between these. With three
    // replayers, two of them may want the same socket, and one then waits here.
    std::lock_guard<std::mutex> sock(g_replay_sock_mu[s]);
    quorz_notification_set_fd(n, g_replay_fd[s]);
    quorz_tag_value_t tv[2] = {};
    tv[0].tag = {1, 1};
    tv[0].v.type = C_INT32;
    tv[1].tag = {2, 1};
    tv[1].v.type = C_INT32;
    tv[1].v.val.i32 = n->replay_id;
    bool ok = true;
    for (int k = 0; k < kPerReplay; ++k) {
        tv[0].v.val.i32 = k;
        // After the first failed send the remaining ones are skipped, but the result is kept for
        // the return value.
        ok = ok && quorz_notification_send(n, &kAt, tv, 2) == QUORZ_OK;
    }
    // The completion goes to the stream's socket too.
    std::lock_guard<std::mutex> live(g_live_mu);
    // The completion is the left operand, so it is attempted even when a send has failed. The
    // context is not used after this call.
    return quorz_notification_replay_complete(n) == QUORZ_OK && ok;
}

// What a daemon-side reader saw on a notification socket.
struct Seen {
    int live = 0, traps = 0, complete_live = 0, complete_replay = 0, bad = 0;
    std::map<long, int> replayed;  // replay id -> notifications
};

// Reads n frames of word 15 and sorts them by what they are.
void read_notifications(int fd, int frames, Seen &seen) {
    fake::Peer p(fd);
    fake::Frame f;
    for (int k = 0; k < frames; ++k) {
        if (!p.read_frame(f) || f.bytes.size() < 5 || f.word() != 15) {
            seen.bad++;
            return;
        }
        // The first four bytes hold the word checked above, so the encoded term starts behind
        // them. The minimum size of 5 leaves at least one byte for it.
        const char *b = f.bytes.data() + 4;
        int index = 0, version = 0, arity = 0, type = 0, size = 0;
        long op = 0;
        if (ei_decode_version(b, &index, &version) < 0 ||
            ei_decode_tuple_header(b, &index, &arity) < 0 || ei_decode_long(b, &index, &op) < 0) {
            seen.bad++;
            continue;
        }
        if (op == 173) {
            seen.traps++;
            continue;
        }
        char atom[MAXATOMLEN_UTF8];
        ei_decode_atom(b, &index, atom);  // the stream name
        ei_get_type(b, &index, &type, &size);
        // Stays -1 when the term is an atom, which marks a live notification. Replay ids start at
        // 1, so the sign is enough to tell the two apart.
        long id = -1;
        if (type == ERL_ATOM_EXT || type == ERL_SMALL_ATOM_UTF8_EXT || type == ERL_SMALL_ATOM_EXT ||
            type == ERL_ATOM_UTF8_EXT) {
            ei_decode_atom(b, &index, atom);
        } else {
            ei_decode_long(b, &index, &id);
        }
        if (op == 170 && id < 0 && arity == 7) {
            seen.live++;
        } else if (op == 170 && arity == 7) {
            seen.replayed[id]++;
        } else if (op == 171 && arity == 6) {
            // Two numbers have to be stepped over to reach the last element, the atom that tells
            // where the replay ended. Skipping either decode would leave index on the wrong term.
            long did = 0, other = 0;
            ei_decode_long(b, &index, &did);
            ei_decode_long(b, &index, &other);
            ei_decode_atom(b, &index, atom);
            (std::strcmp(atom, "live") == 0 ? seen.complete_live : seen.complete_replay)++;
        } else {
            seen.bad++;
        }
    }
}

}  // namespace

TEST(DpConcurrency, ReplaysAndSendsFromSeveralThreads) {
    Harness h("dp_notify_concurrency");
    h.connect_control();
    int live_w = h.connect_worker();
    int snmp_w = h.connect_worker();
    // These sockets are connected after the live and SNMP ones, so they take indexes 2 to 5, which
    // the readers below rely on.
    for (int s = 0; s < kReplaySockets; ++s)
        g_replay_fd[s] = h.wk[static_cast<std::size_t>(h.connect_worker())];
    quorz_notification_stream_cbs sc{};
    std::snprintf(sc.streamname, sizeof sc.streamname, "events");
    sc.fd = h.wk[static_cast<std::size_t>(live_w)];
    sc.replay = c_replay;
    sc.get_log_times = c_log_times;
    quorz_notification_ctx *live = nullptr, *snmp = nullptr;
    ASSERT_EQ(quorz_register_notification_stream(h.dx, &sc, &live), QUORZ_OK);
    h.recv(h.ctl_peer);
    ASSERT_EQ(quorz_register_snmp_notification(h.dx, h.wk[static_cast<std::size_t>(snmp_w)], "n",
                                               "c", &snmp),
              QUORZ_OK);
    ASSERT_EQ(h.register_done(), QUORZ_OK);

    // The library's side.
    std::atomic<int> lib_failures{0};
    std::thread control([&] {
        for (;;) {
            pollfd p{h.ctl, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                lib_failures++;
                return;
            }
            int rv = quorz_fd_ready(h.dx, h.ctl);
            if (rv == QUORZ_EOF) return;
            if (rv != QUORZ_OK) lib_failures++;
        }
    });
    std::vector<std::thread> replayers;
    for (int k = 0; k < 3; ++k) {
        replayers.emplace_back([&] {
            for (;;) {
                quorz_notification_ctx *n;
                {
                    std::unique_lock<std::mutex> g(g_pool_mu);
                    g_pool_cv.wait(g, [] { return g_pool_stop || !g_pool.empty(); });
                    // As with the other queues, the stop flag takes effect once the pool is empty,
                    // so no queued replay is dropped.
                    if (g_pool.empty()) return;
                    n = g_pool.front();
                    g_pool.pop_front();
                }
                if (!run_replay(n)) lib_failures++;
            }
        });
    }
    std::thread live_sender([&] {
        quorz_tag_value_t tv[1] = {};
        tv[0].tag = {3, 1};
        tv[0].v.type = C_INT32;
        for (int k = 0; k < kLive; ++k) {
            tv[0].v.val.i32 = k;
            // Taken for each send and not for the whole loop, so replay completions can get in
            // between live notifications on the shared socket.
            std::lock_guard<std::mutex> g(g_live_mu);
            if (quorz_notification_send(live, &kAt, tv, 1) != QUORZ_OK) lib_failures++;
        }
    });
    // Needs no lock, because no other thread sends on the SNMP context or its socket.
    std::thread trapper([&] {
        quorz_snmp_varbind vb{};
        vb.type = QUORZ_SNMP_OID;
        vb.oid_len = 2;
        vb.oid[0] = 1;
        vb.val.type = C_INT32;
        for (int k = 0; k < kTraps; ++k) {
            vb.oid[1] = static_cast<uint32_t>(k);
            if (quorz_notification_send_snmp(snmp, "trap", &vb, 1) != QUORZ_OK) lib_failures++;
        }
    });

    // The daemon's side: readers per socket, requests on the control socket.
    Seen live_seen, snmp_seen, replay_seen[kReplaySockets];
    std::vector<std::thread> readers;
    // The live socket carries 400 live notifications and one completion for each of the 40
    // replays, 440 frames in any order.
    readers.emplace_back(read_notifications, h.wk_peer[static_cast<std::size_t>(live_w)],
                         kLive + kReplays, std::ref(live_seen));
    readers.emplace_back(read_notifications, h.wk_peer[static_cast<std::size_t>(snmp_w)], kTraps,
                         std::ref(snmp_seen));
    for (int s = 0; s < kReplaySockets; ++s) {
        // Each replay socket carries ten replays of 40 notifications and one completion, 410
        // frames. The division is done first and must be exact, so kReplays has to stay a multiple
        // of kReplaySockets.
        readers.emplace_back(read_notifications, h.wk_peer[static_cast<std::size_t>(2 + s)],
                             kReplays / kReplaySockets * (kPerReplay + 1),
                             std::ref(replay_seen[s]));
    }
    int replies_ok = 0, log_replies = 0;
    std::thread ctl_reader([&] {
        fake::Peer p(h.ctl_peer);
        fake::Frame f;
        // Stops after 60 answers, whatever their order, or earlier if the socket fails. The two
        // counters are plain integers, which works because the test reads them after the join.
        for (int k = 0; k < kReplays + kLogTimes && p.read_frame(f); ++k) {
            std::string t = print_frame(f);
            if (t.rfind("{161,", 0) == 0 && t.find(",ok}") != std::string::npos) replies_ok++;
            if (t.rfind("{160,", 0) == 0 && t.find("not_found}") != std::string::npos)
                log_replies++;
        }
    });
    for (int r = 1; r <= kReplays; ++r) {
        B b;
        b.tuple(8).i(161).i(r).i(h.did).a("events").i(1).i(r);
        b.tuple(2).i(C_DATETIME).tuple(9).i(2024).i(1).i(1).i(0).i(0).i(0).i(0).i(0).i(0);
        b.a("undefined");
        h.send(h.ctl_peer, b);
        // Every second replay is followed by a log-times request, 20 in all, which is what
        // kLogTimes has to match. Adding 1000 keeps its ref apart from the replay refs 1 to 40.
        if (r % 2 == 0) {
            B lt;
            lt.tuple(5).i(160).i(1000 + r).i(h.did).a("events").i(1);
            h.send(h.ctl_peer, lt);
        }
    }
    // The readers return once their frame totals are reached, so joining them first shows that the
    // notifications have arrived before the rest is taken down.
    for (auto &t : readers) t.join();
    ctl_reader.join();
    live_sender.join();
    trapper.join();
    {
        std::lock_guard<std::mutex> g(g_pool_mu);
        g_pool_stop = true;
        g_pool_cv.notify_all();
    }
    // A replayer may still be inside run_replay although its last frame has been read, so the pool
    // is joined before the control socket is closed.
    for (auto &t : replayers) t.join();
    shutdown(h.ctl_peer, SHUT_RDWR);
    control.join();

    EXPECT_EQ(lib_failures.load(), 0);
    EXPECT_EQ(replies_ok, kReplays);
    EXPECT_EQ(log_replies, kLogTimes);
    EXPECT_EQ(live_seen.bad + snmp_seen.bad, 0);
    EXPECT_EQ(live_seen.live, kLive);
    EXPECT_EQ(live_seen.complete_live, kReplays);
    EXPECT_EQ(snmp_seen.traps, kTraps);
    int replayed = 0, completed = 0;
    for (const Seen &s : replay_seen) {
        EXPECT_EQ(s.bad, 0);
        completed += s.complete_replay;
        for (const auto &[id, count] : s.replayed) {
            EXPECT_EQ(count, kPerReplay) << id;
            // The pointer difference is the socket's index, so this checks that a replay arrived
            // on the socket its id selects and was not mixed into another.
            EXPECT_EQ(id % kReplaySockets, &s - replay_seen) << id;
            replayed++;
        }
    }
    // Counts pairs of socket and id, so a replay spread over two sockets would push the sum above
    // 40.
    EXPECT_EQ(replayed, kReplays);
    EXPECT_EQ(completed, kReplays);
}
