// A fixture for data-provider protocol tests: a harness with control and
// worker sockets, and callbacks whose results the test sets.
#pragma once

#include <gtest/gtest.h>
#include <quorz/quorz.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dp_peer.h"

namespace dptest {

// What the callbacks do; reset for every test.
struct Script {
    int init_rv = QUORZ_OK;
    bool init_sets_fd = true;
    int worker_fd = -1;
    int step_rv = QUORZ_OK;  // trans_lock ... finish
    std::function<int(quorz_trans_ctx *)> on_step;
    std::function<int(quorz_trans_ctx *, quorz_hkeypath_t *)> get_elem;
    std::function<int(quorz_trans_ctx *, quorz_hkeypath_t *, long)> get_next;
    std::function<int(quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *)> set_elem;
    std::vector<std::string> calls;
    quorz_trans_ctx *last = nullptr;
};
extern Script script;

int cb_init(quorz_trans_ctx *t);
int cb_step(quorz_trans_ctx *t);
void cb_interrupt(quorz_trans_ctx *t);
int cb_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *kp);
int cb_get_next(quorz_trans_ctx *t, quorz_hkeypath_t *kp, long next);
int cb_set_elem(quorz_trans_ctx *t, quorz_hkeypath_t *kp, quorz_value_t *v);

// The transaction callbacks with every member set.
quorz_trans_cbs all_trans_cbs();
// A data record "cp" with get_elem, get_next and set_elem.
quorz_data_cbs data_cbs(const char *name = "cp");

class DpTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Control + one worker, transaction callbacks and callpoint "cp"
    // registered, registration done with session 1.
    void standard();
    // Starts transaction th and checks the init reply.
    void start(int th);
    std::string ctl_reply() { return h->recv(h->ctl_peer); }
    std::string wk_reply(int w = 0) { return h->recv(h->wk_peer[static_cast<std::size_t>(w)]); }
    std::string fd_text(int w = 0) { return std::to_string(h->wk[static_cast<std::size_t>(w)]); }
    int ready_ctl() { return quorz_fd_ready(h->dx, h->ctl); }
    int ready_wk(int w = 0) { return quorz_fd_ready(h->dx, h->wk[static_cast<std::size_t>(w)]); }

    Harness *h = nullptr;
    FILE *out = nullptr;  // debug output of the test
    std::string output();
};

}  // namespace dptest
