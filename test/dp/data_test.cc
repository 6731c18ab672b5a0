// Data callbacks: every callback op, the reply operations with their checks,
// traversal ids and the filtered marker, accumulated writes, counting
// through get_next (synchronous and delayed), list filters and timeouts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "dp/dp_internal.h"
#include "dp_fixture.h"

using namespace dptest;

namespace {

// Starts from a zeroed value, so nothing indeterminate is left in the fields that the two
// assignments do not touch.
quorz_value_t i32(int v) {
    quorz_value_t x{};
    x.type = C_INT32;
    x.val.i32 = v;
    return x;
}

// Sends a request 28 for th 7 on callpoint cp with keypath [[1|2]] then the
// extra payload elements written by more.
template <class More>
void call(Harness *h, int cb_op, int extra, More more, int ref = 1, const char *cp = "cp",
          int index = 1) {
    // The count passed is that of the payload list: one for the keypath plus extra. So extra must
    // equal the number of terms more writes, as in a set_elem request with one value, where extra
    // is 1 and two elements are announced. The default ref of 1 is why most expected replies start
    // with {28,1,5.
    h->callback(
        7, cp, index, cb_op, 1 + extra,
        [&](B &b) {
            b.list(1).tag(1, 2).nil();
            more(b);
        },
        0, ref);
}
// Shorthand for requests whose payload is the keypath alone; everything else takes the defaults of
// the longer form.
void call(Harness *h, int cb_op) {
    call(h, cb_op, 0, [](B &) {});
}

// Flattens the transaction's linked list of accumulated writes into a vector, oldest first. The
// copies are shallow: hkp, val and choice still point at what the transaction holds, so they have
// to be read before it finishes.
std::vector<quorz_tr_item> items(quorz_trans_ctx *t) {
    std::vector<quorz_tr_item> out;
    for (quorz_tr_item *it = t->accumulated; it; it = it->next) out.push_back(*it);
    return out;
}

}  // namespace

class DataTest : public DpTest {
  protected:
    void SetUp() override {
        DpTest::SetUp();
        // Extra callbacks of the callpoint, set before standard() registers it.
    }
    // Brings the fixture to the state each test starts from: both sockets connected, transaction
    // and data callbacks registered, registration closed, and transaction 7 open. A test has to
    // fill dc before calling this, because the callbacks are registered here. The scripted
    // callbacks can be replaced later, between requests.
    void go(const quorz_data_cbs &dc) {
        h->connect_control();
        h->connect_worker();
        quorz_trans_cbs tc = all_trans_cbs();
        quorz_register_trans_callbacks(h->dx, &tc);
        ctl_reply();
        quorz_register_data_callbacks(h->dx, &dc);
        ctl_reply();
        ASSERT_EQ(h->register_done(), QUORZ_OK);
        // The worker socket has to be known to the script before start, which opens the
        // transaction whose context is then picked up from script.last.
        script.worker_fd = h->wk[0];
        start(7);
        t = script.last;
    }
    // Context of transaction 7, null until go has run. Tests use it to look at state between
    // callbacks and to send delayed replies.
    quorz_trans_ctx *t = nullptr;
};

// Runs one get_elem request per table row and checks three results together: what the library
// returns from handling the request, the frame sent to the daemon, and the error text left on the
// thread.
TEST_F(DataTest, GetElemRepliesAndMisuse) {
    go(data_cbs());
    quorz_debug_level = QUORZ_LOG_TRACE;
    struct Case {
        std::function<int(quorz_trans_ctx *, quorz_hkeypath_t *)> cb;
        int result;
        const char *reply;  // "" for none
        const char *err;    // thread error text afterwards, or nullptr
    };
    const Case cases[] = {
        {[](quorz_trans_ctx *t, quorz_hkeypath_t *kp) {
             // The request's keypath is the single element [1|2], so row 0 holds one tag with
             // number 2.
             EXPECT_EQ(kp->len, 1);
             EXPECT_EQ(kp->v[0][0].val.xmltag.tag, 2u);
             quorz_value_t v = i32(42);
             return quorz_data_reply_value(t, &v);
         },
         QUORZ_OK, "{28,1,5,42}", nullptr},
        {[](quorz_trans_ctx *t, quorz_hkeypath_t *) { return quorz_data_reply_not_found(t); },
         QUORZ_OK, "{28,1,5,not_found}", nullptr},
        {[](quorz_trans_ctx *, quorz_hkeypath_t *) { return QUORZ_OK; }, QUORZ_ERR,
         "{28,1,5,error,{proto_usage,undefined,<<\"expect data\">>}}",
         "Expect call to return data, cannot return QUORZ_OK when no data is sent thandle=7\n"},
        {[](quorz_trans_ctx *t, quorz_hkeypath_t *) {
             quorz_value_t v = i32(1);
             quorz_data_reply_value(t, &v);
             // The second reply is refused without disturbing the first. The callback then returns
             // QUORZ_OK, and since one value did go out, the request counts as served with the
             // single frame {28,1,5,1}.
             EXPECT_EQ(quorz_data_reply_value(t, &v), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Cannot reply twice on the same call");
             return QUORZ_OK;
         },
         QUORZ_OK, "{28,1,5,1}", nullptr},
        {[](quorz_trans_ctx *t, quorz_hkeypath_t *) {
             quorz_value_t v = i32(1);
             quorz_data_reply_value(t, &v);
             // The value has already been sent when the callback fails, so no error frame may
             // follow it. The contradiction shows in the return value and the error text, while
             // the daemon sees a plain success.
             return QUORZ_ERR;
         },
         QUORZ_ERR, "{28,1,5,1}",
         "Got ret QUORZ_ERR allthough ok data reply has already been sent on thandle:7\n"},
        {[](quorz_trans_ctx *t, quorz_hkeypath_t *) {
             // A text set by the callback becomes the message of the error reply, under the kind
             // application. The misuse cases around it are reported as proto_usage instead.
             quorz_trans_set_error(t, "gone %d", 1);
             return QUORZ_ERR;
         },
         QUORZ_ERR, "{28,1,5,error,{application,undefined,<<\"gone 1\">>}}", "gone 1"},
        {[](quorz_trans_ctx *, quorz_hkeypath_t *) { return 17; }, QUORZ_ERR,
         "{28,1,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}",
         "Bad return value: 17\n"},
        {[](quorz_trans_ctx *, quorz_hkeypath_t *) { return QUORZ_VALIDATION_WARN; }, QUORZ_ERR,
         "{28,1,5,error,{proto_usage,undefined,<<\"invalid validation warning\">>}}",
         "Can only return warnings from the validate cb"},
        {[](quorz_trans_ctx *t, quorz_hkeypath_t *) {
             // Neither of the two refused replies uses up the request's one answer. The request is
             // therefore still open when the callback returns QUORZ_DELAYED_RESPONSE, and the
             // thread started after the loop can answer it.
             EXPECT_EQ(quorz_data_reply_exists1(t), QUORZ_ERR);  // not for get_elem
             EXPECT_STREQ(quorz_lasterr(), "Cannot call this function here");
             quorz_value_t v{};
             v.type = 999;  // no term
             EXPECT_EQ(quorz_data_reply_value(t, &v), QUORZ_ERR);
             return QUORZ_DELAYED_RESPONSE;
         },
         QUORZ_DELAYED_RESPONSE, "", nullptr},
    };
    // The order of the rows matters at the end: the last one leaves its request unanswered, and
    // the code after the loop completes exactly that request.
    for (const Case &c : cases) {
        script.get_elem = c.cb;
        call(h, 102);
        EXPECT_EQ(ready_wk(), c.result);
        if (*c.reply) {
            EXPECT_EQ(wk_reply(), c.reply);
        } else {
            // An empty reply text means that nothing may have been written to the worker socket,
            // which is checked directly because waiting for a frame would not return one.
            EXPECT_TRUE(h->quiet(h->wk_peer[0]));
        }
        if (c.err) {
            EXPECT_STREQ(quorz_lasterr(), c.err);
        }
    }
    // The delayed request of the last case, answered later from another thread.
    std::thread([&] {
        quorz_value_t v = i32(9);
        // A delayed reply is written by the calling thread itself, with no further pass through
        // ready_wk. Joining the thread first makes sure the frame has been sent before it is read
        // below.
        EXPECT_EQ(quorz_data_reply_value(t, &v), QUORZ_OK);
    }).join();
    EXPECT_EQ(wk_reply(), "{28,1,5,9}");
    // A point given as {Point, Name2}: the secondary name during the callback.
    script.get_elem = [](quorz_trans_ctx *t, quorz_hkeypath_t *) {
        EXPECT_STREQ(t->secondary_name, "mount1");
        return quorz_data_reply_not_found(t);
    };
    // Built by hand because call passes the callpoint as a single name. After the op 28 come
    // reference 3, daemon id 5, transaction 7, the pair in place of the name, index 1 and callback
    // op 102, and the payload list comes last. Reference 3 comes back in the reply.
    B pair;
    pair.tuple(11).i(28).i(3).i(5).i(7).tuple(2).a("cp").a("mount1").i(1).i(102).nil().i(1).i(0);
    pair.list(1).list(1).tag(1, 2).nil().nil();
    h->send(h->wk_peer[0], pair);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,3,5,not_found}");
    // The secondary name belongs to one request and is cleared after its callback, so it cannot
    // leak into the next request on the same transaction.
    EXPECT_EQ(t->secondary_name, nullptr);
    std::string log = output();
    // The three searches cover the parts of a trace line: the call with its transaction, the
    // replied value before the result, and the word used for a return value that is not a known
    // code, such as the 17 above.
    EXPECT_NE(log.find("TRACE CALL data get_elem(thandle=7,"), std::string::npos) << log;
    EXPECT_NE(log.find(" (42)  --> QUORZ_OK\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" --> BADRETVAL\n"), std::string::npos);
}

namespace {

// A 32-bit integer as the VM's term_to_binary writes it: SMALL_INTEGER_EXT
// from 0 to 255, INTEGER_EXT for the rest (ei takes a bignum from 2^27 on).
void vm_int(ei_x_buff *x, int32_t n) {
    // Example: 255 becomes the tag and one byte, while 256 becomes 98, 0, 0, 1, 0. Negative
    // numbers fail the first test and take the long form, so -1 is 98 followed by four bytes of
    // 255.
    if (n >= 0 && n < 256) {
        ei_x_encode_char(x, static_cast<char>(n));
        return;
    }
    // Shifting the unsigned copy gives the two's complement bytes from the most significant down,
    // without depending on how a negative number is shifted.
    auto u = static_cast<uint32_t>(n);
    const char bytes[] = {98, static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                          static_cast<char>(u >> 8), static_cast<char>(u)};
    ei_x_append_buf(x, bytes, sizeof bytes);
}

}  // namespace

// A value reply's frame holds exactly {28, Ref, Did, Value}: integers on
// both sides of the boundaries of their forms, and values of other kinds.
TEST_F(DataTest, ValueRepliesAreExactBytes) {
    // Compares raw frames and not their printed form, because two encodings of the same integer
    // print alike. A change in the chosen integer form would pass the text comparisons of the
    // other tests and fail here.
    go(data_cbs());
    // The returned function captures n by value, since it is called long after int_value's
    // parameter is gone.
    auto int_value = [](int32_t n) { return [n](ei_x_buff *x) { vm_int(x, n); }; };
    quorz_value_t text{};
    text.type = C_STR;
    text.val.s = const_cast<char *>("eth0");
    quorz_value_t u32{};
    u32.type = C_UINT32;
    u32.val.u32 = 300;
    struct Case {
        quorz_value_t v;
        int ref;
        std::function<void(ei_x_buff *)> value;
    };
    // The reference runs through the boundaries as well as the value: 255 and 256 lie on either
    // side of the one-byte form, and 70000 and INT32_MAX need the four-byte one. A signed 32-bit
    // value is sent bare, while an unsigned one is wrapped as a pair of its type and number.
    const Case cases[] = {
        {i32(42), 1, int_value(42)},
        {i32(0), 255, int_value(0)},
        {i32(255), 256, int_value(255)},
        {i32(256), 70000, int_value(256)},
        {i32(-1), INT32_MAX, int_value(-1)},
        {i32(INT32_MIN), 3, int_value(INT32_MIN)},
        {i32(INT32_MAX), 3, int_value(INT32_MAX)},
        {text, 4, [](ei_x_buff *x) { ei_x_encode_binary(x, "eth0", 4); }},
        {u32, 5,
         [](ei_x_buff *x) {
             ei_x_encode_tuple_header(x, 2);
             ei_x_encode_long(x, C_UINT32);
             ei_x_encode_long(x, 300);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ref);
        // Holding c by reference is enough, because ready_wk runs the callback within the same
        // pass of the loop.
        script.get_elem = [&](quorz_trans_ctx *t, quorz_hkeypath_t *) {
            return quorz_data_reply_value(t, &c.v);
        };
        call(
            h, 102, 0, [](B &) {}, c.ref);
        ASSERT_EQ(ready_wk(), QUORZ_OK);
        fake::Term want;
        // Rebuilds the expected frame element by element. The reference and daemon id go through
        // vm_int because they must have the same compact forms as the value.
        ei_x_encode_tuple_header(want.get(), 4);
        ei_x_encode_char(want.get(), 28);
        vm_int(want.get(), c.ref);
        vm_int(want.get(), h->did);
        c.value(want.get());
        fake::Peer peer(h->wk_peer[0]);
        fake::Frame got;
        ASSERT_TRUE(peer.read_frame(got));
        // The index of the expected buffer is the number of bytes written. The allocated part
        // beyond it holds no data and must stay out of the comparison.
        EXPECT_EQ(got.bytes,
                  std::vector<char>(want.get()->buff, want.get()->buff + want.get()->index));
    }
}

// Each refusal has to produce exactly one error reply along with a matching error code, and leave
// the worker socket usable for the next request in the same transaction.
TEST_F(DataTest, RequestsThatCannotBeServed) {
    quorz_data_cbs dc = data_cbs();
    // Removed so that the write op has no callback to reach. The get_object and exists_optional
    // callbacks tested below are absent from data_cbs already.
    dc.set_elem = nullptr;
    go(dc);
    struct Case {
        int cb_op;
        const char *cp;
        int index;
        const char *reply;
        int code;
    };
    // A known name with the wrong index is refused with the same words as an unknown name, so both
    // together identify a callpoint. The missing callbacks differ in kind: get_object is reported
    // as internal and exists_optional as proto_usage. Op 118 is not a known op at all.
    const Case cases[] = {
        {102, "other", 1, "{28,1,5,error,{internal,undefined,<<\"No data callbacks for other\">>}}",
         QUORZ_ERR_INTERNAL},
        {102, "cp", 2, "{28,1,5,error,{internal,undefined,<<\"No data callbacks for cp\">>}}",
         QUORZ_ERR_INTERNAL},
        {103, "cp", 1,
         "{28,1,5,error,{internal,undefined,<<\"No get_object() callback installed\">>}}",
         QUORZ_ERR_INTERNAL},
        {107, "cp", 1,
         "{28,1,5,error,{proto_usage,undefined,<<\"No exists_optional() callback installed\">>}}",
         QUORZ_ERR_PROTOUSAGE},
        {118, "cp", 1, "{28,1,5,error,{internal,undefined,<<\"Bad callback op 118\\n\">>}}",
         QUORZ_ERR_INTERNAL},
    };
    for (const Case &c : cases) {
        call(
            h, c.cb_op, 0, [](B &) {}, 1, c.cp, c.index);
        EXPECT_EQ(ready_wk(), QUORZ_ERR) << c.cb_op;
        EXPECT_EQ(quorz_errno, c.code);
        EXPECT_EQ(wk_reply(), c.reply);
    }
    // Op 104 carries a value after the keypath, so it does not fit the table above, whose rows
    // send the keypath alone.
    call(h, 104, 1, [](B &b) { b.i(5); });
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    EXPECT_EQ(wk_reply(),
              "{28,1,5,error,{proto_usage,undefined,<<\"No set_elem() callback installed\">>}}");
    // A keypath that does not decode.
    h->callback(7, "cp", 1, 102, 1, [](B &b) { b.a("nopath"); });
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    std::string r = wk_reply();
    // Compares only the start of the reply, which fixes the kind of error while leaving the
    // decoder free to word its message.
    EXPECT_EQ(r.rfind("{28,1,5,error,{internal,undefined,", 0), 0u) << r;
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
}

namespace {

// The ops whose callback takes the keypath alone: the name a missing
// callback is reported by, the name its call is traced by, and the error
// atom and code of the refusal.
struct KeypathOnlyOp {
    // The op number sent in the request. It also singles out 115, which is sent with an empty
    // payload.
    int cb_op;
    const char *name;
    // Differs from name for op 106, which is reported as remove when missing but traced as delete.
    const char *traced;
    const char *atom;
    int code;
};
// The order is relied on: the test that calls these ops pairs each row with the expected reply at
// the same index.
constexpr KeypathOnlyOp kKeypathOnlyOps[] = {
    {102, "get_elem", "get_elem", "proto_usage", QUORZ_ERR_PROTOUSAGE},
    {103, "get_object", "get_object", "internal", QUORZ_ERR_INTERNAL},
    {105, "create", "create", "proto_usage", QUORZ_ERR_PROTOUSAGE},
    {106, "remove", "delete", "proto_usage", QUORZ_ERR_PROTOUSAGE},
    {107, "exists_optional", "exists_optional", "proto_usage", QUORZ_ERR_PROTOUSAGE},
    {115, "write_all", "write_all", "proto_usage", QUORZ_ERR_PROTOUSAGE},
};

}  // namespace

// Each keypath-only op reaches its own callback with the request's keypath
// (none for write_all), is traced under its name, and is answered by what
// the callback replied or, for the writes, by 0.
TEST_F(DataTest, KeypathOnlyOpsCallTheirCallback) {
    // The callbacks judge their own keypath and return QUORZ_ERR when it is wrong, so a bad
    // keypath turns up as a failed ready_wk for the named op. Between them, create and remove
    // check both halves of [1|2]: the tag 2 and the namespace 1.
    quorz_data_cbs dc = data_cbs();
    // Each callback checks the keypath it is given and replies, or returns OK
    // for the writes (answered with 0).
    script.get_elem = [](quorz_trans_ctx *t, quorz_hkeypath_t *kp) {
        quorz_value_t v = i32(102);
        // Replying with the op's own number shows that this callback answered and not another one
        // that also returns a value.
        return kp && kp->len == 1 ? quorz_data_reply_value(t, &v) : QUORZ_ERR;
    };
    dc.get_object = [](quorz_trans_ctx *t, quorz_hkeypath_t *kp) {
        return kp && kp->len == 1 ? quorz_data_reply_not_found(t) : QUORZ_ERR;
    };
    dc.create = [](quorz_trans_ctx *, quorz_hkeypath_t *kp) {
        return kp && kp->v[0][0].val.xmltag.tag == 2 ? QUORZ_OK : QUORZ_ERR;
    };
    dc.remove = [](quorz_trans_ctx *, quorz_hkeypath_t *kp) {
        return kp && kp->v[0][0].val.xmltag.ns == 1 ? QUORZ_OK : QUORZ_ERR;
    };
    dc.exists_optional = [](quorz_trans_ctx *t, quorz_hkeypath_t *kp) {
        return kp && kp->len == 1 ? quorz_data_reply_not_found(t) : QUORZ_ERR;
    };
    dc.write_all = [](quorz_trans_ctx *, quorz_hkeypath_t *kp) {
        // This op covers the whole callpoint, so a null keypath is the correct input here and a
        // non-null one is the failure.
        return kp == nullptr ? QUORZ_OK : QUORZ_ERR;
    };
    go(dc);
    quorz_debug_level = QUORZ_LOG_TRACE;
    // Parallel to kKeypathOnlyOps. The reading ops show what their callback replied, and the three
    // writes show 0, which the library sends when the callback returns QUORZ_OK without replying.
    const char *replies[] = {"{28,1,5,102}", "{28,1,5,not_found}", "{28,1,5,0}",
                             "{28,1,5,0}",   "{28,1,5,not_found}", "{28,1,5,0}"};
    for (std::size_t k = 0; k < std::size(kKeypathOnlyOps); ++k) {
        const KeypathOnlyOp &op = kKeypathOnlyOps[k];
        // The payload count is 0 here, while call would add the keypath.
        if (op.cb_op == 115) {
            h->callback(7, "cp", 1, 115, 0, [](B &) {});
        } else {
            call(h, op.cb_op);
        }
        EXPECT_EQ(ready_wk(), QUORZ_OK) << op.name;
        EXPECT_EQ(wk_reply(), replies[k]) << op.name;
        // For write_all the path is empty, so the expected line ends in (thandle=7,) with nothing
        // after the comma.
        std::string path = op.cb_op == 115 ? "" : "/tag<2>";
        std::string line = std::string("TRACE CALL data ") + op.traced + "(thandle=7," + path + ")";
        std::string log = output();
        // Takes the last matching line and looks for the result from there on, so the success of
        // an earlier op cannot satisfy the check for this one.
        std::size_t at = log.rfind(line);
        ASSERT_NE(at, std::string::npos) << line << log;
        EXPECT_NE(log.find(" --> QUORZ_OK\n", at), std::string::npos) << log.substr(at);
    }
    EXPECT_EQ(output().find("CALL data remove("), std::string::npos);
}

// A keypath-only op whose callback is missing is refused with its name, and
// no other callback runs in its place.
TEST_F(DataTest, KeypathOnlyOpsWithoutCallback) {
    quorz_data_cbs dc = data_cbs();
    // get_elem is the one op of the table that data_cbs provides, so removing it leaves every row
    // without a callback.
    dc.get_elem = nullptr;
    go(dc);
    for (const KeypathOnlyOp &op : kKeypathOnlyOps) {
        // Drops what was recorded while the transaction was opened, so an empty list afterwards
        // proves that this request ran no callback.
        script.calls.clear();
        if (op.cb_op == 115) {
            h->callback(7, "cp", 1, 115, 0, [](B &) {});
        } else {
            call(h, op.cb_op);
        }
        EXPECT_EQ(ready_wk(), QUORZ_ERR) << op.name;
        EXPECT_EQ(quorz_errno, op.code) << op.name;
        EXPECT_EQ(wk_reply(), std::string("{28,1,5,error,{") + op.atom + ",undefined,<<\"No " +
                                  op.name + "() callback installed\">>}}");
        EXPECT_TRUE(script.calls.empty()) << op.name;
    }
}

// A data request's keypath reaches the callback as decoded: bare tags take
// the namespace of the next [Ns|Tag] towards the root, keys that hold
// memory are released after the call (the leak checker sees the rest), and
// a keypath that does not decode is refused with the decoder's error, the
// rows decoded before it released.
TEST_F(DataTest, DataRequestKeypathsDecodeAndRelease) {
    go(data_cbs());
    // What the callback saw, kept for checks after the request is over. The values are shallow
    // copies: their type, their tags and the size of a list stay readable, but memory behind a
    // pointer is released with the keypath. That is why the buffer key's text is copied
    // separately.
    struct Seen {
        // Stays at -1 when the callback does not run, which is how the refused cases are told from
        // the served ones.
        int len = -1;
        quorz_value_t first{}, second_key{}, leaf{};
        std::string first_text;  // a buffer key's bytes, copied while they live
    };
    static Seen seen;
    script.get_elem = [](quorz_trans_ctx *t, quorz_hkeypath_t *kp) {
        seen.len = kp->len;
        seen.first = kp->v[0][0];
        seen.second_key = kp->v[0][1];
        seen.leaf = kp->v[kp->len - 1][0];
        if (seen.first.type == C_BUF)
            seen.first_text.assign(reinterpret_cast<const char *>(seen.first.val.buf.ptr),
                                   seen.first.val.buf.size);
        // Replying with the depth makes both served cases answer {28,1,5,2}.
        quorz_value_t v = i32(kp->len);
        return quorz_data_reply_value(t, &v);
    };
    using Fill = void (*)(B &);
    // The library's message ends in a newline, which the printed reply shows as a backslash and an
    // n.
    const std::string bad = "Bad keypath value\\n";
    const struct {
        const char *what;
        Fill fill;
        std::string error;  // empty: served
    } cases[] = {
        {"bare tag", [](B &b) { b.list(2).i(7).tag(1, 2).nil(); }, ""},
        {"owned key",
         [](B &b) {
             // The first row has two keys, the binary eth0 and the list [1,2], and both need
             // memory of their own. The second row is the tag [1|2].
             b.list(2).tuple(2).bin("eth0").list(2).i(1).i(2).nil();
             b.tag(1, 2).nil();
         },
         ""},
        {"bad element after an owned row",
         [](B &b) {
             // The first row is complete and owns a list when the atom after it is reached, so the
             // failure has to release a finished row.
             b.list(2).tuple(1).list(2).i(1).i(2).nil();
             b.a("nopath").nil();
         },
         bad},
        {"owned key then a key of no value",
         [](B &b) {
             // Here the failure comes inside a row: the first key, the list [1], already owns
             // memory, and the second key is a tuple that is no value.
             b.list(1).tuple(2).list(1).i(1).nil();
             b.tuple(3).a("x").a("y").a("z").nil();
         },
         "Internal error, Bad term value"},
        {"too many keys",
         [](B &b) {
             // The loop runs from 0 to MAXKEYLEN inclusive and so writes MAXKEYLEN + 1 keys, one
             // more than a row may hold. The depth case below goes over its own limit by one in
             // the same way.
             b.list(1).tuple(MAXKEYLEN + 1);
             for (int k = 0; k <= MAXKEYLEN; ++k) b.i(k);
             b.nil();
         },
         "Max num keys (" + std::to_string(MAXKEYLEN) + ") of config tree overrun"},
        {"too deep",
         [](B &b) {
             b.list(MAXDEPTH + 1);
             for (int k = 0; k <= MAXDEPTH; ++k) b.tag(1, k);
             b.nil();
         },
         "Maxdepth (" + std::to_string(MAXDEPTH) + ") of config tree overrun"},
    };
    for (const auto &c : cases) {
        // Without this reset, a refused case would still show the depth left by the served case
        // before it.
        seen = Seen{};
        h->callback(7, "cp", 1, 102, 1, c.fill);
        if (c.error.empty()) {
            EXPECT_EQ(ready_wk(), QUORZ_OK) << c.what;
            EXPECT_EQ(wk_reply(), "{28,1,5,2}") << c.what;
            EXPECT_EQ(seen.len, 2) << c.what;
            // The last row is the end of the keypath nearest the root, which is [1|2] in both
            // served cases.
            EXPECT_EQ(seen.leaf.type, static_cast<uint32_t>(C_XMLTAG)) << c.what;
            EXPECT_EQ(seen.leaf.val.xmltag.ns, 1u) << c.what;
            EXPECT_EQ(seen.leaf.val.xmltag.tag, 2u) << c.what;
        } else {
            EXPECT_EQ(ready_wk(), QUORZ_ERR) << c.what;
            EXPECT_EQ(wk_reply(), "{28,1,5,error,{internal,undefined,<<\"" + c.error + "\">>}}")
                << c.what;
            EXPECT_EQ(seen.len, -1) << c.what;  // the callback was not called
        }
    }
    // The cases served, as the callback saw them: the bare tag with the
    // namespace of the tag after it, the owned key as a list of two.
    h->callback(7, "cp", 1, 102, 1, cases[0].fill);
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    EXPECT_EQ(seen.first.type, static_cast<uint32_t>(C_XMLTAG));
    EXPECT_EQ(seen.first.val.xmltag.tag, 7u);
    // The request gave the bare tag 7. Its namespace 1 comes from [1|2], the next element towards
    // the root.
    EXPECT_EQ(seen.first.val.xmltag.ns, 1u);
    h->callback(7, "cp", 1, 102, 1, cases[1].fill);
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    EXPECT_EQ(seen.first.type, static_cast<uint32_t>(C_BUF));
    EXPECT_EQ(seen.first_text, "eth0");
    EXPECT_EQ(seen.second_key.type, static_cast<uint32_t>(C_LIST));
    // The size is part of the copied value and can still be read. The list's elements have been
    // released by now and must not be touched.
    EXPECT_EQ(seen.second_key.val.list.size, 2u);
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
}

// The request's point names the registered callpoint only when the whole
// name matches, compared past word boundaries and up to the registered NUL.
TEST_F(DataTest, CallpointNameMustMatchWholly) {
    quorz_data_cbs dc = data_cbs();
    const std::string name = "interfaces-state-counters";  // three words and a tail
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "%s", name.c_str());
    go(dc);
    script.get_elem = [](quorz_trans_ctx *t, quorz_hkeypath_t *) {
        quorz_value_t v = i32(42);
        return quorz_data_reply_value(t, &v);
    };
    std::string other_word = name, other_tail = name, nul_inside = name;
    // With words of eight bytes, the name's 25 characters are three words and one byte. Position 9
    // lies in the second word, and the last character is alone in the tail, so the two altered
    // names test the word comparison and the tail comparison separately.
    other_word[9] = 'X';
    other_tail.back() = 'X';
    // A comparison that stopped at the first NUL would see only the first eight characters here.
    // The request's own length has to count.
    nul_inside[8] = '\0';
    const struct {
        std::string point;
        bool served;
    } cases[] = {
        {name, true},
        {name.substr(0, 16), false},  // a prefix ending on a word boundary
        {name.substr(0, name.size() - 1), false},
        {name + "s", false},
        {other_word, false},
        {other_tail, false},
        {nul_inside, false},
        {name + std::string(1, '\0'), false},
        {name + std::string(7, '\0'), false},  // the last word ends in the registered NULs
        {"", false},
    };
    for (const auto &c : cases) {
        // Written by hand because the name goes out as a binary with its length, which can carry
        // embedded and trailing NULs. The const char pointer taken by call could not. With seven
        // NULs added, the name is 32 bytes, exactly four words.
        B b;
        b.tuple(11).i(28).i(1).i(h->did).i(7).bin(c.point).i(1).i(102).nil().i(1).i(0);
        b.list(1).kp_leaf(1, 2).nil();
        h->send(h->wk_peer[0], b);
        if (c.served) {
            EXPECT_EQ(ready_wk(), QUORZ_OK) << c.point;
            EXPECT_EQ(wk_reply(), "{28,1,5,42}") << c.point;
        } else {
            EXPECT_EQ(ready_wk(), QUORZ_ERR) << c.point;
            std::string r = wk_reply();
            // Stops before the name, since the rejected names are printed in different ways.
            EXPECT_EQ(r.rfind("{28,1,5,error,{internal,undefined,<<\"No data callbacks for ", 0),
                      0u)
                << r;
        }
    }
}

// Sends six writes, five of which the callbacks ask the library to accumulate, and checks the
// stored list. Then it covers a write that tries to reply with data, a delayed write, and the list
// still being there when the transaction finishes.
TEST_F(DataTest, WritesAccumulateUntilFinish) {
    quorz_data_cbs dc = data_cbs();
    dc.create = [](quorz_trans_ctx *, quorz_hkeypath_t *) { return QUORZ_ACCUMULATE; };
    dc.move_after = [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *keys) {
        // Null keys mean that the entry moves to the front of its list. The request expresses that
        // with an empty tuple.
        script.calls.push_back(keys ? "move_after_keys" : "move_first");
        return QUORZ_ACCUMULATE;
    };
    dc.set_case = [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *choice,
                     quorz_value_t *cv) {
        EXPECT_EQ(choice[0].val.xmltag.tag, 10u);
        // The request sends the bare numbers 10 and 11, so the namespace 1 comes from [1|2]. The
        // array has no count and is closed by an element of type C_NOEXISTS.
        EXPECT_EQ(choice[0].val.xmltag.ns, 1u);  // taken from the keypath
        EXPECT_EQ(choice[1].val.xmltag.tag, 11u);
        EXPECT_EQ(choice[1].val.xmltag.ns, 1u);
        EXPECT_EQ(choice[2].type, unsigned{C_NOEXISTS});
        EXPECT_EQ(cv->type, unsigned{C_XMLTAG});
        return QUORZ_ACCUMULATE;
    };
    dc.set_attr = [](quorz_trans_ctx *, quorz_hkeypath_t *, uint32_t attr, quorz_value_t *v) {
        EXPECT_EQ(attr, 0x80000001u);
        EXPECT_EQ(v, nullptr);  // C_NOEXISTS passes none
        // Returning QUORZ_OK and not QUORZ_ACCUMULATE keeps this write off the list.
        return QUORZ_OK;
    };
    go(dc);
    script.set_elem = [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *v) {
        EXPECT_EQ(v->type, unsigned{C_BUF});
        return QUORZ_ACCUMULATE;
    };
    call(h, 104, 1, [](B &b) { b.bin("eth0"); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    // The daemon is answered with 0 just as for a plain QUORZ_OK. Accumulating is a matter between
    // the callback and the library and does not show in the protocol.
    EXPECT_EQ(wk_reply(), "{28,1,5,0}");
    call(h, 105);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,0}");
    call(h, 114, 1, [](B &b) { b.tuple(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    // The reply is read even where its text is not checked, because an unread frame would be taken
    // for the answer to the next request.
    wk_reply();
    call(h, 114, 1, [](B &b) { b.tuple(2).i(3).bin("k"); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    // The choice path comes first, as a list of two bare tags, and the case after it, as the full
    // tag [1|12].
    call(h, 111, 2, [](B &b) {
        b.list(2).i(10).i(11).nil();
        b.tag(1, 12);
    });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    call(h, 113, 2, [](B &b) {
        b.i(0x80000001LL);
        b.a("not_found");
    });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    auto list = items(t);
    // Six requests give five items, because the attribute write returned QUORZ_OK.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].op, QUORZ_C_SET_ELEM);
    EXPECT_STREQ(list[0].callpoint, "cp");
    // Each item still has its keypath and value long after the request that brought them was
    // answered, so the list does not depend on per-request memory.
    EXPECT_EQ(list[0].hkp->len, 1);
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(list[0].val->val.buf.ptr), list[0].val->val.buf.size),
        "eth0");
    EXPECT_EQ(list[1].op, QUORZ_C_CREATE);
    EXPECT_EQ(list[2].op, QUORZ_C_MOVE_AFTER);
    EXPECT_EQ(list[2].val, nullptr);
    EXPECT_EQ(list[3].val[0].val.i32, 3);
    // The two keys 3 and k are followed by a C_NOEXISTS element, so a reader of the list can find
    // their end without a count.
    EXPECT_EQ(list[3].val[2].type, unsigned{C_NOEXISTS});
    EXPECT_EQ(list[4].op, QUORZ_C_SET_CASE);
    EXPECT_EQ(list[4].choice[1].val.xmltag.tag, 11u);
    EXPECT_NE(std::find(script.calls.begin(), script.calls.end(), "move_first"),
              script.calls.end());
    // A write callback that replied data itself.
    script.set_elem = [](quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
        quorz_value_t v = i32(1);
        // A write is answered with a status and not with data. The refused reply sends nothing,
        // and the QUORZ_OK returned afterwards still produces the normal answer.
        EXPECT_EQ(quorz_data_reply_value(t, &v), QUORZ_ERR);  // not allowed here
        return QUORZ_OK;
    };
    call(h, 104, 1, [](B &b) { b.i(1); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    // Delayed write answered with quorz_delayed_reply_ok.
    script.set_elem = [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *) {
        return QUORZ_DELAYED_RESPONSE;
    };
    call(
        h, 104, 1, [](B &b) { b.i(1); }, 4);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    // Sends the success that the callback postponed. Reference 4, different from the usual 1,
    // shows that the answer goes to the delayed request.
    EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,4,5,0}");
    // The list lives until finish.
    h->trans_op(27, 7);
    script.on_step = [](quorz_trans_ctx *t) {
        // Runs while the finish request is being handled, so the finish callback can still walk
        // every accumulated write.
        EXPECT_NE(t->accumulated, nullptr);
        return QUORZ_OK;
    };
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{27,1,5,7}");
}

TEST_F(DataTest, TraversalIdsAndNextKeys) {
    quorz_data_cbs dc = data_cbs();
    dc.get_next_object = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long) {
        quorz_value_t k = i32(1);
        // This op expects an object and refuses a lone key. A null key, meaning the end of the
        // list, is accepted here and sent as false.
        EXPECT_EQ(quorz_data_reply_next_key(t, &k, 1, 2), QUORZ_ERR);
        EXPECT_STREQ(quorz_lasterr(), "Cannot call this function here");
        return quorz_data_reply_next_key(t, nullptr, 0, 0);
    };
    dc.find_next = [](quorz_trans_ctx *t, quorz_hkeypath_t *, int type, quorz_value_t *keys,
                      int n) {
        EXPECT_EQ(type, QUORZ_FIND_SAME_OR_NEXT);
        EXPECT_EQ(n, 2);
        // Returns the first key as received, which shows that the binary from the request reaches
        // the callback intact, together with a new second key.
        quorz_value_t k[2] = {keys[0], i32(8)};
        return quorz_data_reply_next_key(t, k, 2, -1);
    };
    go(dc);
    script.get_next = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long next) {
        if (next == 3) return quorz_data_reply_next_key(t, nullptr, 0, 0);
        // The key depends on the position, so the reply shows which next value the callback was
        // given: -1 gives 99 and 0 gives 100.
        quorz_value_t k = i32(static_cast<int>(next) + 100);
        // Set on every call, although the marker appears in a reply only when the request brought
        // a filter. The first request below has none.
        t->reply_flags |= QUORZ_REPLY_FILTERED;
        return quorz_data_reply_next_key(t, &k, 1, next + 1);
    };
    // A bare position gets a fresh traversal id from the transaction's counter. This request takes
    // id 0 and the next one takes id 1, as their replies show.
    call(h, 101, 2, [](B &b) { b.i(-1).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,{{0,0},{99}}}");  // no filter: no marker
    call(h, 101, 3, [](B &b) { b.i(0).i(0).tuple(2).i(4).list(1).tag(1, 2).nil(); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,{{filtered,{1,1}},{100}}}");
    // Here the request names its traversal as {7,3}, so id 7 is used and no new one is drawn.
    call(h, 101, 2, [](B &b) { b.tuple(2).i(7).i(3).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,false}");
    EXPECT_EQ(t->traversal_id, 7);
    // Two ids have been handed out, 0 and 1. The request that brought its own id left the counter
    // alone.
    EXPECT_EQ(t->traversal_counter, 2);
    call(h, 109, 2, [](B &b) { b.i(-1).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,false}");
    // The 12 at the end of the tuple is the traversal id and comes back in the reply, next to the
    // -1 that the callback gave as the next position.
    call(h, 116, 2, [](B &b) {
        b.tuple(3).i(1).tuple(2).bin("a").i(2).i(12);
        b.i(0);
    });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,{{12,-1},{<<\"a\">>,8}}}");
}

TEST_F(DataTest, ObjectArrays) {
    // Chooses which reply the callback makes. It is static so that a lambda without captures can
    // read it.
    static int mode;
    quorz_data_cbs dc = data_cbs();
    dc.get_next_object = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long) {
        quorz_value_t a[2] = {i32(1), i32(2)};
        // The first two objects share the next value 5, and the third has no values, which marks
        // the end of the list.
        quorz_next_object o[3] = {{a, 2, 5}, {a, 1, 5}, {nullptr, 0, 0}};
        switch (mode) {
            case 0:
                EXPECT_EQ(quorz_data_reply_next_object_arrays(t, o, 2, 0), QUORZ_ERR);
                EXPECT_STREQ(quorz_lasterr(), "'next' values must be either unique or -1");
                EXPECT_EQ(quorz_data_reply_next_object_arrays(t, o, 0, 0), QUORZ_ERR);
                EXPECT_STREQ(quorz_lasterr(), "Cannot return 0 objects");
                // The ban on repeated next values does not extend to -1, so after this change the
                // same array is accepted. The null object at its end is sent as false, and the
                // last argument, 9, closes the reply.
                o[0].next = o[1].next = -1;
                return quorz_data_reply_next_object_arrays(t, o, 3, 9);
            case 1: {
                // A null object may stand only at the end, so one at index 0 is refused.
                quorz_next_object bad[2] = {{nullptr, 0, 0}, {a, 1, 1}};
                EXPECT_EQ(quorz_data_reply_next_object_arrays(t, bad, 2, 0), QUORZ_ERR);
                EXPECT_STREQ(quorz_lasterr(), "Non-last element obj[0] has v == NULL");
                // The single-object form sends the object directly, without the surrounding list
                // and the extra number of the array form.
                return quorz_data_reply_next_object_array(t, a, 2, 4);
            }
            default: {
                quorz_tag_value_t tv[1];
                tv[0].tag = {20, 1};
                tv[0].v = i32(3);
                t->reply_flags |= QUORZ_REPLY_FILTERED;
                quorz_tag_next_object to[2] = {{tv, 1, 6}, {tv, 1, 7}};
                return quorz_data_reply_next_object_tag_value_arrays(t, to, 2, 0);
            }
        }
    };
    dc.get_object = [](quorz_trans_ctx *t, quorz_hkeypath_t *) {
        quorz_value_t a[2] = {i32(1), i32(2)};
        return quorz_data_reply_value_array(t, a, 2);
    };
    go(dc);
    mode = 0;
    call(h, 109, 2, [](B &b) { b.i(-1).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,{[{{0,-1},[1,2]},{{0,-1},[1]},false],9}}");
    mode = 1;
    call(h, 109, 2, [](B &b) { b.i(-1).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,{{1,4},[1,2]}}");
    mode = 2;
    // This is the third request with a bare position, so its traversal id is 2. It carries a
    // filter, and the reply therefore marks the first object as filtered, but not the second.
    call(h, 109, 3, [](B &b) { b.i(-1).i(0).tuple(2).i(4).list(1).tag(1, 2).nil(); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(),
              "{28,1,5,{[{{filtered,{2,6}},{hxml,[{[1|20],3}]}},{{2,7},{hxml,[{[1|20],3}]}}],0}}");
    call(h, 103);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,[1,2]}");
}

// A reply of many objects, larger than the library's first buffers: every
// object after the first carries a plain {TraversalId, Next} (the filtered
// mark only on the first), nexts of every integer form, and the values of
// each object whole, wherever the buffer had to grow.
TEST_F(DataTest, ManyObjectsInOneReply) {
    // Everything the callback reads is static, since the lambda has no captures, and is therefore
    // cleared before it is filled.
    static constexpr int kObjects = 300;
    static std::vector<std::string> names;
    static std::vector<quorz_value_t> values;
    static std::vector<quorz_next_object> objs;
    names.clear();
    // Sized once and not grown, because each object keeps a pointer into this array.
    values.assign(kObjects * 4, quorz_value_t{});
    objs.clear();
    // All names are in place before a value points at one of them. Adding names later could move
    // the strings and leave the earlier buffer pointers dangling.
    for (int k = 0; k < kObjects; ++k) names.push_back("ge-0/0/" + std::to_string(k));
    std::string want = "{28,1,5,{[";
    for (int k = 0; k < kObjects; ++k) {
        quorz_value_t *v = &values[static_cast<std::size_t>(k) * 4];
        v[0] = i32(k - 150);
        v[1].type = C_BUF;
        v[1].val.buf = {
            static_cast<uint32_t>(names[static_cast<std::size_t>(k)].size()),
            reinterpret_cast<unsigned char *>(names[static_cast<std::size_t>(k)].data())};
        v[2].type = C_UINT64;
        // A number above 32 bits, sent as a pair with its type: the first object carries
        // {13,1099511627776}.
        v[2].val.u64 = (uint64_t{1} << 40) + static_cast<uint64_t>(k);
        v[3].type = C_BOOL;
        v[3].val.boolean = k % 2;
        // Nexts from small integers over 32-bit ones to 64-bit ones.
        long next = k < 100 ? k + 1 : k < 200 ? 100000 + k : (long{1} << 40) + k;
        objs.push_back({v, 4, next});
        if (k > 0) want += ",";
        want += "{";
        // The expected text is built in the same loop as the objects, so the two cannot drift
        // apart. The filtered mark belongs to object 0 alone.
        want += k == 0 ? "{filtered,{9," + std::to_string(next) + "}}"
                       : "{9," + std::to_string(next) + "}";
        want += ",[" + std::to_string(k - 150) + ",<<\"" + names[static_cast<std::size_t>(k)] +
                "\">>,{13," + std::to_string((uint64_t{1} << 40) + static_cast<uint64_t>(k)) +
                "}," + (k % 2 ? "true" : "false") + "]}";
    }
    // The end marker, the 301st element passed to the library, which the reply shows as false.
    objs.push_back({nullptr, 0, -1});
    want += ",false],77}}";
    quorz_data_cbs dc = data_cbs();
    dc.get_next_object = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long) {
        t->reply_flags |= QUORZ_REPLY_FILTERED;
        return quorz_data_reply_next_object_arrays(t, objs.data(), static_cast<int>(objs.size()),
                                                   77);
    };
    go(dc);
    // Traversal 9, from the start.
    call(h, 109, 3, [](B &b) { b.tuple(2).i(9).i(-1).i(0).tuple(2).i(4).list(1).tag(1, 2).nil(); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), want);
}

TEST_F(DataTest, CountingThroughGetNext) {
    go(data_cbs());
    // Three entries: get_next runs four times and the daemon gets 3.
    script.get_next = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long next) {
        // Positions run -1, 0, 1, 2. The first three give a key each and the fourth gives the end,
        // which explains both the count of 3 and the four calls.
        if (next == 2) return quorz_data_reply_next_key(t, nullptr, 0, 0);
        quorz_value_t k = i32(1);
        return quorz_data_reply_next_key(t, &k, 1, next + 1);
    };
    call(h, 108);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,3}");
    EXPECT_EQ(script.calls.size(), 5u);  // init + 4
    EXPECT_EQ(script.calls.back(), "get_next2");
    // Delayed: each key is replied from another thread, which continues.
    script.calls.clear();
    script.get_next = [](quorz_trans_ctx *, quorz_hkeypath_t *, long) {
        return QUORZ_DELAYED_RESPONSE;
    };
    call(
        h, 108, 0, [](B &) {}, 2);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    std::thread([&] {
        quorz_value_t k = i32(1);
        // The script is replaced before the first reply, because that reply itself makes the
        // library call get_next again on this thread.
        script.get_next = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long next) {
            if (next == 5) return QUORZ_DELAYED_RESPONSE;
            quorz_value_t k = i32(1);
            return quorz_data_reply_next_key(t, &k, 1, next + 1);
        };
        // Counts one key and continues from position 3. The script replies at 3 and at 4, which
        // makes three keys, and delays at 5, so the outer call returns QUORZ_DELAYED_RESPONSE. The
        // null key that follows ends the count at 3.
        EXPECT_EQ(quorz_data_reply_next_key(t, &k, 1, 3), QUORZ_DELAYED_RESPONSE);
        EXPECT_EQ(quorz_data_reply_next_key(t, nullptr, 0, 0), QUORZ_OK);
    }).join();
    EXPECT_EQ(wk_reply(), "{28,2,5,3}");
    // The context keeps the keypath while a count is under way, since later get_next calls need it
    // after the request itself is gone. Null means that the count has let go of it.
    EXPECT_EQ(t->count_kp, nullptr);
    // get_next failing ends the count with an error reply.
    script.get_next = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long) {
        quorz_trans_set_error(t, "broken");
        return QUORZ_ERR;
    };
    call(h, 108);
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    EXPECT_EQ(wk_reply(), "{28,1,5,error,{application,undefined,<<\"broken\">>}}");
    // get_next neither replying nor delaying is not called forever.
    script.get_next = [](quorz_trans_ctx *, quorz_hkeypath_t *, long) { return QUORZ_OK; };
    call(h, 108);
    // The count stops at the first call that brings no key, where trying again would repeat the
    // same position without end.
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    EXPECT_EQ(wk_reply(), "{28,1,5,error,{proto_usage,undefined,<<\"expect data\">>}}");
    // A delayed count abandoned by the daemon's close is freed with the context.
    script.get_next = [](quorz_trans_ctx *, quorz_hkeypath_t *, long) {
        return QUORZ_DELAYED_RESPONSE;
    };
    call(h, 108);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    h->trans_op(27, 7);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{27,1,5,7}");
}

TEST_F(DataTest, CasesAttrsExistsAndTimeouts) {
    quorz_data_cbs dc = data_cbs();
    dc.get_case = [](quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
        quorz_value_t s{};
        s.type = C_STR;
        s.val.s = const_cast<char *>("x");
        // A string is not a valid case value. Like other refused replies, this one leaves the
        // request open, so the proper tag sent next is accepted.
        EXPECT_EQ(quorz_data_reply_value(t, &s), QUORZ_ERR);
        EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
        EXPECT_STREQ(quorz_lasterr(), "Case value must be XMLTAG, NOEXISTS, or DEFAULT");
        quorz_value_t c{};
        c.type = C_XMLTAG;
        c.val.xmltag = {12, 1};
        return quorz_data_reply_value(t, &c);
    };
    dc.get_attrs = [](quorz_trans_ctx *t, quorz_hkeypath_t *, uint32_t *attrs, int n) {
        EXPECT_EQ(n, 2);
        // Two attributes are asked for and one is returned. A reply may cover part of the request,
        // and each entry names its own attribute: 0x80000002 is the 2147483650 seen in the reply.
        quorz_attr_reply r[1] = {{attrs[1], i32(5)}};
        return quorz_data_reply_attrs(t, r, 1);
    };
    dc.exists_optional = [](quorz_trans_ctx *t, quorz_hkeypath_t *) {
        // Setting the timeout sends a frame of its own at once, {29,1,5,30}, ahead of the data
        // reply. One request thus yields two frames, which have to be read in that order.
        EXPECT_EQ(quorz_data_set_timeout(t, 30), QUORZ_OK);
        return quorz_data_reply_exists2(t);
    };
    dc.write_all = [](quorz_trans_ctx *, quorz_hkeypath_t *kp) {
        EXPECT_EQ(kp, nullptr);
        return QUORZ_OK;
    };
    go(dc);
    call(h, 110, 1, [](B &b) { b.list(1).i(10).nil(); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,[1|12]}");
    // An atom is not a tag, so the choice path fails to decode and the request is refused as an
    // internal error.
    call(h, 110, 1, [](B &b) { b.list(1).a("bad").nil(); });
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    EXPECT_EQ(wk_reply(),
              "{28,1,5,error,{internal,undefined,<<\"Internal error, bad choice path\\n\">>}}");
    call(h, 112, 1, [](B &b) { b.list(2).i(1).i(0x80000002LL).nil(); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,[{2147483650,5}]}");
    call(h, 107);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{29,1,5,30}");
    EXPECT_EQ(wk_reply(), "{28,1,5,2}");
    h->callback(7, "cp", 1, 115, 0, [](B &) {});
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,0}");
    // Outside a data callback the timeout is refused.
    script.on_step = [](quorz_trans_ctx *t) {
        // This runs in a transaction callback, where no data request is waiting whose time could
        // be extended. The refusal does not harm the transaction step, which still succeeds.
        EXPECT_EQ(quorz_data_set_timeout(t, 3), QUORZ_ERR);
        EXPECT_STREQ(quorz_lasterr(), "Timeout can only be set in data/validation callback\n");
        return QUORZ_OK;
    };
    h->trans_op(24, 7);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{24,1,5,7}");
}

TEST_F(DataTest, ListFilters) {
    static int result;
    static std::string shape;
    quorz_data_cbs dc = data_cbs();
    go(dc);
    script.get_next = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long) {
        // Starts as null and stays so when the request has no filter. That is a success with an
        // empty shape, unlike a filter that fails to decode.
        quorz_list_filter *f = nullptr;
        result = quorz_data_get_list_filter(t, &f);
        shape.clear();
        if (f) {
            shape = std::to_string(f->type);
            // Writes the first expression as type, op, path length, first tag and value, so one
            // string comparison covers the decoded tree.
            if (f->expr1) {
                shape += "(" + std::to_string(f->expr1->type) + ":" + std::to_string(f->expr1->op) +
                         ":" + std::to_string(f->expr1->nodelen) + ":" +
                         std::to_string(f->expr1->node[0].tag) + ":" +
                         std::to_string(f->expr1->val->val.i32) + ")";
            }
            if (f->expr2) shape += "(" + std::to_string(f->expr2->type) + ")";
        }
        // Called on every path, including those where no filter came back. The filter belongs to
        // the caller once it has been fetched.
        quorz_free_list_filter(f);
        return quorz_data_reply_next_key(t, nullptr, 0, 0);
    };
    call(h, 101, 3, [](B &b) {
        b.i(-1).i(0);
        b.tuple(3).i(0);
        // With the outer type 0, this gives the shape 0(3:2:1:20:17)(4): an expression of type 3
        // with op 2, a path of one tag, 20, and the value 17, followed by an expression of type 4.
        b.tuple(4).i(3).i(2).list(1).tag(1, 20).nil().i(17);
        b.tuple(2).i(4).list(1).tag(1, 21).nil();
    });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    EXPECT_EQ(result, QUORZ_OK);
    EXPECT_EQ(shape, "0(3:2:1:20:17)(4)");
    // The unknown filter type 9 makes fetching the filter fail, but the request itself is still
    // served, because the callback goes on to reply.
    call(h, 101, 3, [](B &b) { b.i(-1).i(0).tuple(2).i(9).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    EXPECT_EQ(result, QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    // The outer type is valid and the trouble lies in the nested expressions, which is enough to
    // fail the whole filter.
    call(h, 101, 3,
         [](B &b) { b.i(-1).i(0).tuple(3).i(1).tuple(2).i(4).a("x").tuple(2).i(9).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    EXPECT_EQ(result, QUORZ_ERR);
    call(h, 101, 2, [](B &b) { b.i(-1).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    EXPECT_EQ(result, QUORZ_OK);
    EXPECT_EQ(shape, "");
}

TEST_F(DataTest, TagValueRepliesAndErrorInfo) {
    static int mode;
    quorz_data_cbs dc = data_cbs();
    dc.get_object = [](quorz_trans_ctx *t, quorz_hkeypath_t *) {
        quorz_tag_value_t tv[2];
        tv[0].tag = {20, 1};
        tv[0].v = i32(3);
        tv[1].tag = {21, 1};
        // An element whose value is itself a tag is sent as leaf in the place of a value.
        tv[1].v.type = C_XMLTAG;
        tv[1].v.val.xmltag = {21, 1};
        if (mode == 0) return quorz_data_reply_tag_value_array(t, tv, 2);
        if (mode == 1) {
            // Puts a flag in place that the error reply has to carry: 0x40 together with the
            // registered flag gives the 65600 at its end.
            quorz_set_daemon_flags(t->dx, 0x40);
            // The two numbers after the code become the tag [7|8], and the count of 1 limits the
            // attached values to the first element of tv.
            quorz_trans_set_error_info(t, QUORZ_ERRCODE_INCONSISTENT_VALUE, 7, 8, tv, 1, "bad %s",
                                       "value");
            return QUORZ_ERR;
        }
        return quorz_data_reply_not_found(t);
    };
    dc.exists_optional = [](quorz_trans_ctx *t, quorz_hkeypath_t *) {
        return quorz_data_reply_exists1(t);
    };
    dc.get_next_object = [](quorz_trans_ctx *t, quorz_hkeypath_t *, long) {
        quorz_tag_value_t tv[1];
        tv[0].tag = {20, 1};
        tv[0].v = i32(4);
        return quorz_data_reply_next_object_tag_value_array(t, tv, 1, 11);
    };
    go(dc);
    mode = 0;
    call(h, 103);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,{hxml,[{[1|20],3},{[1|21],leaf}]}}");
    mode = 1;
    call(h, 103);
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_EXTERNAL);
    EXPECT_EQ(wk_reply(),
              "{28,1,5,error,{inconsistent_value,[7|8],<<\"bad "
              "value\">>,{{hxml,[{[1|20],3}]},65600}}}");  // 0x40 | QUORZ_DAEMON_REGISTERED
    mode = 2;
    call(h, 103);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,not_found}");  // the record was cleared by the error reply
    call(h, 107);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,1}");
    // The request names traversal 3 and starts at -1. The reply joins that id with the callback's
    // next value, giving {3,11}.
    call(h, 109, 2, [](B &b) { b.tuple(2).i(3).i(-1).i(0); });
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,{{3,11},{hxml,[{[1|20],4}]}}}");
}
