// Eight worker sockets served by eight threads plus the control thread:
// thousands of transactions, interrupts racing the closes, data replies and
// closes completed late from another thread. Every context must be freed
// exactly once (the sanitizers and the slot table tell).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("dp_concurrency", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

// Work handed to the replier thread: finish a delayed request.
struct Late {
    quorz_trans_ctx *t;
    bool data;  // a get_elem value, else a delayed finish
};

std::mutex g_late_mu;
std::condition_variable g_late_cv;
std::deque<Late> g_late;
bool g_late_stop = false;
int g_worker_fd[kWorkers];
std::atomic<int> g_interrupts{0};

// A delayed request may be completed only after its callback returned: the
// callbacks stage their work and the serving thread hands it over after
// quorz_fd_ready.
thread_local std::vector<Late> t_staged;

void push_late(Late l) {
    t_staged.push_back(l);
}

void hand_over() {
    std::lock_guard<std::mutex> g(g_late_mu);
    for (const Late &l : t_staged) g_late.push_back(l);
    t_staged.clear();
    g_late_cv.notify_one();
}

int c_init(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_worker_fd[t->thandle % kWorkers]);
    return QUORZ_OK;
}
int c_lock(quorz_trans_ctx *) {
    return QUORZ_OK;
}
int c_finish(quorz_trans_ctx *t) {
    if (t->thandle % 3 == 0) {
        push_late({t, false});
        return QUORZ_DELAYED_RESPONSE;
    }
    return QUORZ_OK;
}
void c_interrupt(quorz_trans_ctx *t) {
    if (t->thandle > 0) g_interrupts++;
}
int c_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *) {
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
        g_worker_fd[w] = h.wk[static_cast<std::size_t>(w)];
    }
    quorz_trans_cbs tc{};
    tc.init = c_init;
    tc.trans_lock = c_lock;
    tc.finish = c_finish;
    tc.interrupt = c_interrupt;
    ASSERT_EQ(quorz_register_trans_callbacks(h.dx, &tc), QUORZ_OK);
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
    lib.emplace_back(serve, h.dx, h.ctl, std::ref(lib_failures));
    for (int w = 0; w < kWorkers; ++w)
        lib.emplace_back(serve, h.dx, g_worker_fd[w], std::ref(lib_failures));
    std::thread replier([&] {
        for (;;) {
            Late l;
            {
                std::unique_lock<std::mutex> g(g_late_mu);
                g_late_cv.wait(g, [] { return g_late_stop || !g_late.empty(); });
                if (g_late.empty()) return;
                l = g_late.front();
                g_late.pop_front();
            }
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
    std::map<long, bool> started;
    std::atomic<int> acks{0}, sent_interrupts{0}, daemon_failures{0};
    std::thread ctl_reader([&] {
        fake::Peer p(h.ctl_peer);
        fake::Frame f;
        while (p.read_frame(f)) {
            long op = 0, ref = 0;
            if (!head(f, op, ref)) {
                daemon_failures++;
                continue;
            }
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
            auto expect = [&](long want_op, long want_ref) {
                long op = 0, ref = 0;
                if (!wp.read_frame(f) || !head(f, op, ref) || op != want_op || ref != want_ref)
                    daemon_failures++;
            };
            for (int i = 0; i < kTransPerWorker; ++i) {
                int th = (i + 1) * kWorkers + w;
                B nt;
                nt.tuple(10).i(20).i(th).i(h.did).i(0).i(2).i(1).i(2).i(th).nil().i(0);
                ctl_send(nt);
                {
                    std::unique_lock<std::mutex> g(waits_mu);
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
    for (auto &t : lib) t.join();
    ctl_reader.join();
    {
        std::lock_guard<std::mutex> g(g_late_mu);
        g_late_stop = true;
        g_late_cv.notify_all();
    }
    replier.join();

    EXPECT_EQ(daemon_failures.load(), 0);
    EXPECT_EQ(lib_failures.load(), 0);
    EXPECT_EQ(acks.load(), sent_interrupts.load());
    EXPECT_EQ(sent_interrupts.load(), kWorkers * kTransPerWorker / 2);
    EXPECT_LE(g_interrupts.load(), sent_interrupts.load());
    int alive = 0;
    for (int i = 0; i < h.dx->num_slots; ++i) alive += h.dx->slots[i] != nullptr;
    EXPECT_EQ(alive, 0);
    quorz_user_info u;
    EXPECT_EQ(quorz_get_user_info(h.dx, 1, &u), QUORZ_OK);
    EXPECT_EQ(u.refc, 2);  // the registration and the copy's own lookup
}
