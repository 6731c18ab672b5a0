/*
 * Provides provider callbacks that log each call in one global script and return what the test put
 * there, plus the fixture that wires them to a Harness. The callbacks append to script.calls, so a
 * test can check their order. Call standard() before start(), because start() expects the reply to
 * name the first worker's descriptor, which cb_init takes from script.worker_fd.
 */
#include "dp_fixture.h"

#include <unistd.h>

namespace dptest {

Script script;

namespace {

// Runs once while the program's globals are initialised, so both variables are gone before
// quorz_init is called.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("dp_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

}  // namespace

int cb_init(quorz_trans_ctx *t) {
    script.calls.push_back("init");
    script.last = t;
    if (script.init_sets_fd) {
        quorz_trans_set_fd(t, script.worker_fd);
    }
    return script.init_rv;
}

int cb_step(quorz_trans_ctx *t) {
    // One function serves seven callbacks, so the logged name carries the operation number: a
    // last_op of 3 logs "step3".
    script.calls.push_back("step" + std::to_string(t->last_op));
    script.last = t;
    // A set on_step wins, and step_rv is then ignored.
    if (script.on_step) return script.on_step(t);
    return script.step_rv;
}

void cb_interrupt(quorz_trans_ctx *t) {
    script.calls.push_back("interrupt" + std::to_string(t->thandle));
}

int cb_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *kp) {
    script.calls.push_back("get_elem");
    script.last = t;
    return script.get_elem ? script.get_elem(t, kp) : QUORZ_OK;
}

int cb_get_next(quorz_trans_ctx *t, quorz_hkeypath_t *kp, long next) {
    script.calls.push_back("get_next" + std::to_string(next));
    script.last = t;
    return script.get_next ? script.get_next(t, kp, next) : QUORZ_OK;
}

int cb_set_elem(quorz_trans_ctx *t, quorz_hkeypath_t *kp, quorz_value_t *v) {
    script.calls.push_back("set_elem");
    script.last = t;
    return script.set_elem ? script.set_elem(t, kp, v) : QUORZ_OK;
}

quorz_trans_cbs all_trans_cbs() {
    quorz_trans_cbs c{};
    c.init = cb_init;
    c.trans_lock = cb_step;
    c.trans_unlock = cb_step;
    c.write_start = cb_step;
    c.prepare = cb_step;
    c.abort = cb_step;
    c.commit = cb_step;
    c.finish = cb_step;
    c.interrupt = cb_interrupt;
    return c;
}

quorz_data_cbs data_cbs(const char *name) {
    quorz_data_cbs d{};
    std::snprintf(d.callpoint, sizeof d.callpoint, "%s", name);
    d.get_elem = cb_get_elem;
    d.get_next = cb_get_next;
    d.set_elem = cb_set_elem;
    return d;
}

void DpTest::SetUp() {
    script = Script{};
    out = std::tmpfile();
    quorz_debug_stream = out;
    quorz_debug_level = QUORZ_LOG_SILENT;
    h = new Harness();
}

void DpTest::TearDown() {
    delete h;
    // Detached before fclose, so the library does not keep a pointer to a closed stream.
    quorz_debug_stream = nullptr;
    quorz_debug_level = QUORZ_LOG_SILENT;
    std::fclose(out);
}

std::string DpTest::output() {
    std::fflush(out);
    // Reading restarts at the beginning, so each call returns all output of the test so far.
    std::rewind(out);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) s.append(buf, n);
    return s;
}

void DpTest::standard() {
    h->connect_control();
    h->connect_worker();
    quorz_trans_cbs tc = all_trans_cbs();
    ASSERT_EQ(quorz_register_trans_callbacks(h->dx, &tc), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{9,5,511}");
    quorz_data_cbs dc = data_cbs();
    ASSERT_EQ(quorz_register_data_callbacks(h->dx, &dc), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,5,{130,cp,14,0,1}}");
    ASSERT_EQ(h->register_done(), QUORZ_OK);
    script.worker_fd = h->wk[0];
}

void DpTest::start(int th) {
    h->new_trans(th);
    // Makes the library read the request that new_trans queued. With th 7 and worker descriptor 9,
    // the reply must be {20,1,5,7,9}.
    ASSERT_EQ(ready_ctl(), QUORZ_OK);
    ASSERT_EQ(ctl_reply(), "{20,1,5," + std::to_string(th) + "," + fd_text() + "}");
}

}  // namespace dptest
