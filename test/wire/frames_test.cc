// Frames, replies, requests, streamed iteration and traces against the fake
// daemon, including its closing, resetting and dribbling bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "base/diag.h"
#include "fake_daemon.h"
#include "value/value_term.h"
#include "wire/ops.h"
#include "wire/wire.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Selects the branch in heap_in_use(). Left undefined it counts as 0 in that #if, so a build
// without the address sanitizer takes the mallinfo2() path.
#define QUORZ_TEST_ASAN 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

// Runs during static initialisation, so the library is set up before main() starts a test. The two
// variables are unset before quorz_init(), whatever environment the run inherited.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("frames_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

// A connected pair: the library's end and the fake daemon's script.
class Link : public ::testing::Test {
  protected:
    // The debug stream and level are globals that outlive a test, so they are put back to a silent
    // pair here. A test that wants output installs its own stream afterwards.
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        quiet_ = std::fopen("/dev/null", "w");
        quorz_debug_stream = quiet_;
        quorz_debug_level = QUORZ_LOG_SILENT;
    }
    // The script thread is joined first because it still uses sv_[1]. A test whose peer end is
    // already closed sets sv_[1] to -1 so that it is not closed again here. The debug stream is
    // cleared before quiet_ is closed, so the library is not left with a dead FILE.
    void TearDown() override {
        join();
        close(sv_[0]);
        if (sv_[1] >= 0) close(sv_[1]);
        quorz_debug_stream = nullptr;
        quorz_debug_level = QUORZ_LOG_SILENT;
        std::fclose(quiet_);
    }
    // Runs one script at a time: assigning to a std::thread that is still joinable terminates the
    // process, so a test with several scripts calls join() between them. Scripts capture the
    // test's locals by reference, and a plain local that a script writes may be read only after
    // join().
    void daemon(std::function<void(fake::Peer &)> script) {
        thread_ = std::thread([this, script] {
            fake::Peer p(sv_[1]);
            script(p);  // the socket stays open unless the script closes it
        });
    }
    // The joinable() check lets a test join early to look at its results and TearDown() call this
    // again without harm.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    int fd() const { return sv_[0]; }

    int sv_[2];
    std::thread thread_;
    FILE *quiet_ = nullptr;
};

// The length comes from strlen(), so the text must not contain a zero byte, and the terminator is
// not part of the binary.
fake::Term binary_term(const char *text) {
    fake::Term t;
    ei_x_encode_binary(t.get(), text, static_cast<long>(std::strlen(text)));
    return t;
}

// The frame is captured by the script and examined only after join(). The top bit of the operation
// word carries the relative flag, so 166 arrives as 0x800000A6.
TEST_F(Link, RequestCarriesOperationWordHandleAndTerm) {
    fake::Frame got;
    daemon([&](fake::Peer &p) {
        p.read_frame(got);
        fake::Term reply;
        ei_x_encode_long(reply.get(), 42);
        p.send_frame(&reply, 166);
    });
    OutTerm req;
    req.list_header(1);
    req.uint64(100);
    req.nil();
    Reply reply;
    ASSERT_EQ(quorz_request(fd(), 166, 7, true, &req, reply), QUORZ_OK);
    join();
    // Frame bytes leave out the length word, so the 8 is the operation word plus the handle, 4
    // bytes each. This is also why the term is printed from offset 8.
    ASSERT_EQ(got.bytes.size(), 8u + req.term_size());
    EXPECT_EQ(got.word(0), 166u | 0x80000000u);  // the relative flag
    EXPECT_EQ(got.word(4), 7u);
    EXPECT_EQ(got.print(8), "[100]");
    ASSERT_TRUE(reply.has_term);
    EXPECT_EQ(reply.term().i, 42);
}

// One script answers five requests in turn, so its read and send pairs must stay in the same order
// as the quorz_request() calls below.
TEST_F(Link, ReplyShapes) {
    // Success without data, error codes with and without details.
    daemon([&](fake::Peer &p) {
        fake::Frame f;
        p.read_frame(f);
        p.send_frame(nullptr, 120);  // L = 4
        p.read_frame(f);
        // The top bit of the operation word marks an error reply and the word after it is the
        // code, here 21 without a term. The caller then finds the code in quorz_errno and an empty
        // error text.
        p.send_frame(nullptr, 120 | 0x80000000L, 21);  // L = 8
        p.read_frame(f);
        fake::Term text = binary_term("no such thing");
        p.send_frame(&text, 120 | 0x80000000L, 1);
        p.read_frame(f);
        fake::Term tagged;
        ei_x_encode_tuple_header(tagged.get(), 2);
        ei_x_encode_binary(tagged.get(), "bad leaf", 8);
        // A one-element list header followed by two values and no empty list makes the improper
        // list [77|88]. Its head comes back as the tag's ns and its tail as the tag itself.
        ei_x_encode_list_header(tagged.get(), 1);
        ei_x_encode_long(tagged.get(), 77);
        ei_x_encode_long(tagged.get(), 88);
        p.send_frame(&tagged, 120 | 0x80000000L, 5);
        p.read_frame(f);
        p.send_frame(&text, 120 | 0x80000000L, 1);
    });
    Reply reply;
    EXPECT_EQ(quorz_request(fd(), 120, -1, false, nullptr, reply), QUORZ_OK);
    EXPECT_FALSE(reply.has_term);

    EXPECT_EQ(quorz_request(fd(), 120, -1, false, nullptr, reply), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 21);
    EXPECT_STREQ(quorz_lasterr(), "");

    EXPECT_EQ(quorz_request(fd(), 120, -1, false, nullptr, reply), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 1);
    EXPECT_STREQ(quorz_lasterr(), "no such thing");

    EXPECT_EQ(quorz_request(fd(), 120, -1, false, nullptr, reply), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 5);
    EXPECT_STREQ(quorz_lasterr(), "bad leaf");
    EXPECT_EQ(quorz_lasterr_tag().tag, 88u);
    EXPECT_EQ(quorz_lasterr_tag().ns, 77u);

    // A plain binary resets the tag.
    EXPECT_EQ(quorz_request(fd(), 120, -1, false, nullptr, reply), QUORZ_ERR);
    EXPECT_EQ(quorz_lasterr_tag().tag, 0u);
    EXPECT_EQ(quorz_lasterr_tag().ns, 0u);
}

TEST_F(Link, UnexpectedAndUndecodableReplies) {
    // The rows break the reply at successive stages: the wrong operation word, too few bytes for
    // an operation word, bytes that do not decode, and a binary that claims nine bytes but has
    // one. The first text names the requested operation and then the received one. Trailing
    // newlines are part of the expected texts and differ between rows.
    struct Case {
        const char *name;
        std::vector<char> frame;  // after the length
        const char *text;
    } cases[] = {
        {"another operation", {0, 0, 0, char(166)}, "Unexpected data on socket! 167 166\n"},
        {"short frame", {0, 0}, "Failed to decode data"},
        {"not a term", {0, 0, 0, char(167), char(131), char(200)}, "Failed to decode data\n"},
        {"truncated term",
         {0, 0, 0, char(167), char(131), 109, 0, 0, 0, 9, 'a'},
         "Failed to decode data\n"},
    };
    for (const auto &c : cases) {
        daemon([&](fake::Peer &p) {
            fake::Frame f;
            p.read_frame(f);
            uint32_t n = static_cast<uint32_t>(c.frame.size());
            // The length goes out most significant byte first and does not count its own four
            // bytes. The frames are written raw because they are deliberately malformed.
            char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
            p.write_raw(len, 4);
            p.write_raw(c.frame.data(), c.frame.size());
        });
        Reply reply;
        EXPECT_EQ(quorz_request(fd(), 167, -1, false, nullptr, reply), QUORZ_ERR) << c.name;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL) << c.name;
        EXPECT_STREQ(quorz_lasterr(), c.text) << c.name;
        join();
    }
}

TEST_F(Link, DaemonClosingAtEveryPointOfAFrame) {
    fake::Term reply;
    ei_x_encode_tuple_header(reply.get(), 2);
    ei_x_encode_atom(reply.get(), "ok");
    ei_x_encode_binary(reply.get(), "0123456789", 10);
    // The first four bytes are the length, filled in below once the term is appended. Setting
    // frame[3] alone is enough because this frame is shorter than 256 bytes.
    std::vector<char> frame = {0, 0, 0, 0, 0, 0, 0, char(167)};
    frame.insert(frame.end(), reply.data(), reply.data() + reply.size());
    uint32_t n = static_cast<uint32_t>(frame.size() - 4);
    frame[3] = static_cast<char>(n);
    // The cut runs from 0, where the peer leaves without sending anything, to one byte short of
    // the whole frame. Wherever the stream stops, the result must be QUORZ_EOF with the same code
    // and text, not a decoding error.
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        for (bool reset : {false, true}) {
            int sv[2];
            // A connection is used up once its peer has gone, so each round makes a pair of its
            // own and does not touch the fixture's.
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            std::thread t([&] {
                fake::Peer p(sv[1]);
                fake::Frame f;
                p.read_frame(f);
                p.write_raw(frame.data(), cut);
                if (reset) {
                    p.reset();
                } else {
                    p.close();
                }
            });
            Reply r;
            EXPECT_EQ(quorz_request(sv[0], 167, -1, false, nullptr, r), QUORZ_EOF) << cut;
            EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
            EXPECT_STREQ(quorz_lasterr(), "EOF on socket to Quorz");
            t.join();
            close(sv[0]);
        }
    }
}

TEST_F(Link, ZeroLengthFrameIsEndOfStream) {
    daemon([&](fake::Peer &p) {
        fake::Frame f;
        p.read_frame(f);
        const char zero[4] = {0, 0, 0, 0};
        // The script does not close the socket, so the end of stream reported below comes from the
        // zero length itself.
        p.write_raw(zero, 4);
    });
    Reply reply;
    EXPECT_EQ(quorz_request(fd(), 167, -1, false, nullptr, reply), QUORZ_EOF);
    EXPECT_STREQ(quorz_lasterr(), "EOF on socket to Quorz");
}

// Bytes the process has allocated and not freed.
std::size_t heap_in_use() {
#if QUORZ_TEST_ASAN
    // Under the sanitizer its own allocator serves malloc, so glibc's statistics would not show
    // these bytes.
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks may be served by mmap, which uordblks leaves out, so hblkhd is added. Without
    // it a big receive buffer could go unnoticed.
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#endif
}

// A daemon that claims a frame of 0xFFFFFFFF bytes and sends 1 MiB: while the
// library waits for the rest, its buffer holds about what arrived, not 4 GiB.
TEST_F(Link, ClaimedFrameLengthIsNotAllocatedAhead) {
    // Equals sixteen of the 64 KiB chunks that the script sends, so the sending loop ends exactly
    // on this total.
    constexpr std::size_t kSent = 1 << 20;
    std::size_t before = heap_in_use();
    std::size_t waiting = 0;
    daemon([&](fake::Peer &p) {
        // Static storage keeps the daemon's own buffer out of the heap figures being compared.
        static char chunk[64 * 1024];
        const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        p.write_raw(huge, 4);
        for (std::size_t sent = 0; sent < kSent; sent += sizeof chunk) {
            p.write_raw(chunk, sizeof chunk);
        }
        // Once the library has read every byte it waits for more.
        for (int unread = 1; unread > 0;) {
            // SIOCOUTQ reports what is still unread in this end's send queue. At 0 the library has
            // taken everything sent and can only be waiting for more.
            ASSERT_EQ(ioctl(p.fd(), SIOCOUTQ, &unread), 0);
            if (unread > 0) sched_yield();
        }
        // Must be measured before the close below, which makes quorz_recv_term() return and may
        // release its buffer.
        waiting = heap_in_use();
        p.close();
    });
    Reply reply;
    EXPECT_EQ(quorz_recv_term(fd(), reply, -1), QUORZ_EOF);
    join();
    // The lower bound shows that the received megabyte really is held in memory. The upper bound,
    // 4 MiB more than before, leaves room for spare capacity as the buffer grows, yet is far below
    // the claimed length.
    EXPECT_GE(waiting, before + kSent);
    EXPECT_LT(waiting, before + 4 * kSent);
    // The script has closed this descriptor, so TearDown() must not close it again.
    sv_[1] = -1;
}

// Frames of every size around the buffer's growth steps arrive whole.
TEST_F(Link, FramesOfEverySizeArriveWhole) {
    for (std::size_t size :
         {std::size_t{1}, std::size_t{65530}, std::size_t{65531}, std::size_t{65532},
          std::size_t{131067}, std::size_t{131068}, std::size_t{3000000}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, 'b');
        // Marks every 997th byte with the low byte of its index, for instance 0xE5 at 997. The
        // step is no divisor of a power-of-two block, so a block stored at the wrong offset
        // changes the content instead of going unseen among equal letters.
        for (std::size_t i = 0; i < size; i += 997) bytes[i] = static_cast<char>(i);
        daemon([&](fake::Peer &p) {
            fake::Term t;
            ei_x_encode_binary(t.get(), bytes.data(), static_cast<long>(bytes.size()));
            p.send_frame(&t);
        });
        Reply reply;
        ASSERT_EQ(quorz_recv_term(fd(), reply, -1), QUORZ_OK);
        join();
        ASSERT_EQ(reply.term().kind, quorz::term::Kind::Binary);
        // Compared by explicit length: the marker at index 0 is a zero byte, at which a C string
        // comparison would stop at once.
        EXPECT_EQ(
            std::string(reinterpret_cast<const char *>(reply.term().bytes), reply.term().size),
            bytes);
    }
}

// The peer is gone before the request is written, so the failure is met while sending. It gives
// the same QUORZ_EOF and error code as a loss while reading, but a different text. By default such
// a write also raises SIGPIPE, which would end the test process.
TEST_F(Link, WritingToAClosedSocket) {
    close(sv_[1]);
    OutTerm req;
    req.atom("x");
    Reply reply;
    EXPECT_EQ(quorz_request(fd(), 167, -1, false, &req, reply), QUORZ_EOF);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
    EXPECT_STREQ(quorz_lasterr(), "Socket to Quorz is closed");
    sv_[1] = -1;
}

TEST_F(Link, ReplyDribbledOneByteAtATime) {
    std::string big(5000, 'q');
    daemon([&](fake::Peer &p) {
        fake::Frame f;
        p.read_frame(f);
        fake::Term reply = binary_term(big.substr(0, 300).c_str());
        // The -1 leaves out the error code and true sends the frame byte by byte. Reads can then
        // come up short inside the length, the operation word and the term, and the library has to
        // keep collecting.
        p.send_frame(&reply, 167, -1, true);
    });
    Reply reply;
    ASSERT_EQ(quorz_request(fd(), 167, -1, false, nullptr, reply), QUORZ_OK);
    EXPECT_EQ(reply.term().size, 300u);
}

TEST_F(Link, NonBlockingSocketSendsWholeFramesOrNothing) {
    // The existing flags are read first and kept; only O_NONBLOCK is added.
    fcntl(fd(), F_SETFL, fcntl(fd(), F_GETFL) | O_NONBLOCK);
    std::vector<char> filler(65536, 'x');
    std::size_t stuffed = 0;
    // Fills the socket until a write would block, counting what went in so that the daemon can
    // later remove exactly that much.
    for (ssize_t w; (w = write(fd(), filler.data(), filler.size())) > 0;)
        stuffed += static_cast<std::size_t>(w);
    ASSERT_GT(stuffed, 0u);
    // A full socket refuses the request before a byte of it goes out.
    OutTerm small;
    small.atom("x");
    // The connection is still alive, so a full socket is reported as QUORZ_ERR with an operating
    // system error and not as QUORZ_EOF.
    EXPECT_EQ(quorz_send_term(fd(), small, 167, 3), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_OS);
    // Once the daemon has taken the filler, a request many times the socket
    // buffer goes out whole although the socket keeps refusing parts of it:
    // the daemon reads exactly that frame.
    std::string payload(1 << 20, 'n');
    std::size_t got = 0;
    std::atomic<bool> drained{false};
    daemon([&](fake::Peer &p) {
        std::vector<char> sink(stuffed);
        // Takes exactly the filler. Had a byte of the refused request slipped out, it would stand
        // where the next length word belongs and the frame read below would be wrong.
        if (!p.read_raw(sink.data(), stuffed)) return;
        drained = true;
        fake::Frame f;
        if (p.read_frame(f)) got = f.bytes.size();
    });
    while (!drained) std::this_thread::yield();
    OutTerm big;
    big.binary(payload);
    int rv = quorz_send_term(fd(), big, 167, 3);
    // After a failed send the daemon may be blocked halfway through a frame. Shutting down the
    // write side gives it an end of file, so that join() returns and the failure can be reported.
    if (rv != QUORZ_OK) shutdown(fd(), SHUT_WR);  // the daemon stops waiting
    join();
    EXPECT_EQ(rv, QUORZ_OK) << quorz_lasterr();
    // The 8 covers the operation word and the handle 3, which is sent because it is not -1.
    EXPECT_EQ(got, 8 + big.term_size());
}

// A signal handler may portably write a plain object only if it has this type. Volatile makes the
// test read the count afresh.
volatile sig_atomic_t g_alarms = 0;
void on_alarm(int) {
    g_alarms = g_alarms + 1;
}

TEST_F(Link, SignalsInterruptingReadsAndWritesLoseNothing) {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: reads and writes fail with EINTR
    sigaction(SIGALRM, &sa, nullptr);
    // The first alarm comes after 1000 microseconds and then another at the same interval, so a
    // blocking call of some milliseconds is interrupted repeatedly.
    itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    // A request bigger than the socket buffer, read slowly; the reply dribbles.
    std::string payload(1 << 20, 'z');
    std::size_t got = 0;
    daemon([&](fake::Peer &p) {
        // The alarms are for the library's thread.
        sigset_t alarm;
        // A process-wide timer signal may go to any thread that does not block it. Blocking it
        // here leaves the thread inside quorz_request() to receive the alarms.
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        fake::Frame f;
        // While the daemon sleeps, the request of more than 1 MiB fills the socket and the library
        // stays blocked in its write under the alarms. The second sleep does the same for its read
        // of the reply.
        usleep(20000);
        p.read_frame(f);
        got = f.bytes.size();
        fake::Term reply = binary_term("done");
        usleep(20000);
        p.send_frame(&reply, 167, -1, true);
    });
    OutTerm req;
    req.binary(payload);
    Reply reply;
    int rv = quorz_request(fd(), 167, -1, false, &req, reply);
    // The timer has to stop before the default action is restored, because a SIGALRM arriving
    // after that would kill the process.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
    join();
    ASSERT_EQ(rv, QUORZ_OK) << quorz_lasterr();
    EXPECT_EQ(got, 4 + req.term_size());
    EXPECT_EQ(reply.term().text(), "done");
    // The two sleeps alone last 40 ms, which allows for about 40 alarms. Asking for more than 5
    // proves that interruptions happened while leaving slack for a busy machine.
    EXPECT_GT(g_alarms, 5);
}

// Plain frames carry no operation word, so success and failure are told apart by the term. The
// {ok, 9} tuple reaches the caller unchanged, while {error, 10, Text} becomes QUORZ_ERR with errno
// 10 and its text.
TEST_F(Link, PlainRequestsAndErrorTuples) {
    daemon([&](fake::Peer &p) {
        fake::Frame f;
        p.read_frame(f);
        fake::Term ok;
        ei_x_encode_tuple_header(ok.get(), 2);
        ei_x_encode_atom(ok.get(), "ok");
        ei_x_encode_long(ok.get(), 9);
        p.send_frame(&ok);
        p.read_frame(f);
        fake::Term err;
        ei_x_encode_tuple_header(err.get(), 3);
        ei_x_encode_atom(err.get(), "error");
        ei_x_encode_long(err.get(), 10);
        ei_x_encode_binary(err.get(), "locked by someone", 17);
        p.send_frame(&err);
    });
    OutTerm req;
    req.tuple_header(3);
    req.int64(1);
    req.atom("name");
    req.int64(0);
    Reply reply;
    ASSERT_EQ(quorz_request_plain(fd(), req, reply), QUORZ_OK);
    EXPECT_TRUE(reply.term().is_tuple(2));
    EXPECT_EQ(quorz_request_plain(fd(), req, reply), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 10);
    EXPECT_STREQ(quorz_lasterr(), "locked by someone");
}

TEST_F(Link, ValueRequestsOwnTheirBytes) {
    daemon([&](fake::Peer &p) {
        fake::Frame f;
        p.read_frame(f);
        fake::Term v;
        ei_x_encode_list_header(v.get(), 2);
        ei_x_encode_binary(v.get(), "first", 5);
        // The element {18, {pfx, name}} comes back as a qualified name, whose name part is checked
        // through val.qname below.
        ei_x_encode_tuple_header(v.get(), 2);
        ei_x_encode_long(v.get(), 18);
        ei_x_encode_tuple_header(v.get(), 2);
        ei_x_encode_atom(v.get(), "pfx");
        ei_x_encode_atom(v.get(), "name");
        ei_x_encode_empty_list(v.get());
        p.send_frame(&v, 166);
    });
    quorz_value_t v;
    // No Reply is passed in, so the value cannot lean on one for its bytes. The caller receives
    // its own copies and must release them with quorz_free_value(), where one call on the outer
    // list also covers its elements.
    ASSERT_EQ(quorz_request_value(fd(), 166, 4, false, &v, nullptr), QUORZ_OK);
    ASSERT_EQ(v.type, C_LIST);
    ASSERT_EQ(v.val.list.size, 2u);
    EXPECT_STREQ(reinterpret_cast<char *>(v.val.list.ptr[0].val.buf.ptr), "first");
    EXPECT_STREQ(reinterpret_cast<char *>(v.val.list.ptr[1].val.qname.name.ptr), "name");
    quorz_free_value(&v);  // frees every copied buffer (LeakSanitizer checks)
}

// Iteration: items, verdicts, end markers.
struct Seen {
    std::vector<std::string> lines;
    // The number that both callbacks return. In these tests 2 is sent to the daemon and the loop
    // goes on, 4 suspends the iteration, and 7 is refused.
    int verdict = 2;
};

// Turns one item into a line of text that the tests can compare. A null value means that the
// daemon sent undefined. The value is read as a 32-bit integer without looking at its type, so
// scripts must send small integers here.
int on_item(quorz_hkeypath_t *kp, quorz_value_t *v, quorz_attr_value *attrs, int n, void *state) {
    auto *seen = static_cast<Seen *>(state);
    std::string line = "item len=" + std::to_string(kp->len);
    line += v ? " value=" + std::to_string(v->val.i32) : " no value";
    line += " attrs=" + std::to_string(n);
    if (n) line += " attr0=" + std::to_string(attrs[0].attr);
    seen->lines.push_back(line);
    return seen->verdict;
}

// Records a null old or new value as a dash or by omission. Of the new values it shows the type of
// the first, and it counts them only for operation 5.
int on_diff(quorz_hkeypath_t *kp, int op, quorz_value_t *oldv, quorz_value_t *newv, void *state) {
    auto *seen = static_cast<Seen *>(state);
    std::string line = "diff len=" + std::to_string(kp->len) + " op=" + std::to_string(op);
    line += oldv ? " old" : " -";
    if (newv) {
        line += " new[0]=" + std::to_string(newv[0].type);
        // For other operations the array has no end marker to search for, so counting there would
        // run past its end.
        if (op == 5) {  // only this form is closed by C_NOEXISTS
            int n = 0;
            while (newv[n].type != C_NOEXISTS) ++n;
            line += " count=" + std::to_string(n);
        }
    }
    seen->lines.push_back(line);
    return seen->verdict;
}

const quorz_iter_handler kHandler = {on_diff, on_item};

// Appends the path [5,6] at the term's current position, so a caller writes the enclosing tuple
// header first. The callbacks then see a path of length 2.
void keypath(fake::Term &t) {
    ei_x_encode_list_header(t.get(), 2);
    ei_x_encode_long(t.get(), 5);
    ei_x_encode_long(t.get(), 6);
    ei_x_encode_empty_list(t.get());
}

// Reads one verdict message (L = 4).
int read_verdict(fake::Peer &p) {
    fake::Frame f;
    // A lost connection or a frame of another length gives -1, which matches none of the verdicts
    // these tests expect.
    if (!p.read_frame(f) || f.bytes.size() != 4) return -1;
    return static_cast<int>(f.word());
}

// Daemon and library take turns: after each item or change the script waits for the verdict before
// it sends the next frame. The three-element tuple arrives in on_item() and the four-element ones
// in on_diff(). The closing {return} gets no verdict, so three are collected for four frames.
TEST_F(Link, IterationWalksItemsUntilReturn) {
    std::vector<int> verdicts;
    daemon([&](fake::Peer &p) {
        fake::Term item;
        ei_x_encode_tuple_header(item.get(), 3);
        keypath(item);
        ei_x_encode_long(item.get(), 17);
        ei_x_encode_list_header(item.get(), 1);
        ei_x_encode_tuple_header(item.get(), 2);
        ei_x_encode_long(item.get(), 3);
        ei_x_encode_binary(item.get(), "a", 1);
        ei_x_encode_empty_list(item.get());
        p.send_frame(&item);
        verdicts.push_back(read_verdict(p));
        fake::Term diff;
        ei_x_encode_tuple_header(diff.get(), 4);
        keypath(diff);
        ei_x_encode_long(diff.get(), 5);
        ei_x_encode_atom(diff.get(), "undefined");
        // For operation 5 the pair {1, 2} reaches the callback as two values and an end marker,
        // hence count=2. The undefined before it becomes a null old value, printed as a dash.
        ei_x_encode_tuple_header(diff.get(), 2);
        ei_x_encode_long(diff.get(), 1);
        ei_x_encode_long(diff.get(), 2);
        p.send_frame(&diff);
        verdicts.push_back(read_verdict(p));
        fake::Term moved;
        ei_x_encode_tuple_header(moved.get(), 4);
        keypath(moved);
        ei_x_encode_long(moved.get(), 6);
        ei_x_encode_long(moved.get(), 1);
        ei_x_encode_tuple_header(moved.get(), 2);
        ei_x_encode_long(moved.get(), 3);
        ei_x_encode_binary(moved.get(), "k", 1);
        p.send_frame(&moved);
        verdicts.push_back(read_verdict(p));
        fake::Term done;
        ei_x_encode_tuple_header(done.get(), 1);
        ei_x_encode_atom(done.get(), "return");
        p.send_frame(&done);
    });
    Seen seen;
    ASSERT_EQ(quorz_iterate_loop(fd(), kHandler, &seen), QUORZ_OK) << quorz_lasterr();
    join();
    std::vector<std::string> want = {"item len=2 value=17 attrs=1 attr0=3",
                                     "diff len=2 op=5 - new[0]=8 count=2",
                                     "diff len=2 op=6 old new[0]=12"};
    EXPECT_EQ(seen.lines, want);
    EXPECT_EQ(verdicts, (std::vector<int>{2, 2, 2}));
}

TEST_F(Link, IterationEndsWithErrorsAndBadVerdicts) {
    // Both endings carry a text, but the atom decides the code: error gives 1 and badstate gives
    // 17.
    for (const char *end : {"error", "badstate"}) {
        daemon([&](fake::Peer &p) {
            fake::Term t;
            ei_x_encode_tuple_header(t.get(), 2);
            ei_x_encode_atom(t.get(), end);
            ei_x_encode_binary(t.get(), "went wrong", 10);
            p.send_frame(&t);
        });
        Seen seen;
        EXPECT_EQ(quorz_iterate_loop(fd(), kHandler, &seen), QUORZ_ERR);
        EXPECT_EQ(quorz_errno, std::string(end) == "error" ? 1 : 17);
        EXPECT_STREQ(quorz_lasterr(), "went wrong");
        join();
    }
    // A callback verdict of 7: the daemon is told to stop, the call fails.
    int sent = 0;
    daemon([&](fake::Peer &p) {
        fake::Term item;
        ei_x_encode_tuple_header(item.get(), 2);
        keypath(item);
        ei_x_encode_atom(item.get(), "undefined");
        p.send_frame(&item);
        sent = read_verdict(p);
    });
    Seen seen;
    seen.verdict = 7;
    EXPECT_EQ(quorz_iterate_loop(fd(), kHandler, &seen), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    join();
    // The verdict 7 itself is not forwarded; the daemon receives 1 in its place. It still needs an
    // answer, since it is waiting for one after its item.
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(seen.lines, std::vector<std::string>{"item len=2 no value attrs=0"});
}

// A verdict of 4 makes the loop return QUORZ_OK without writing anything to the daemon. The first
// verdict the script reads is therefore the 3 passed to quorz_iterate_resume(). The second item is
// then answered with 3 as well, and the close ends the resumed loop with QUORZ_EOF.
TEST_F(Link, IterationSuspendsResumesAndSeesEof) {
    int verdict_after_resume = 0;
    daemon([&](fake::Peer &p) {
        fake::Term item;
        ei_x_encode_tuple_header(item.get(), 2);
        keypath(item);
        ei_x_encode_long(item.get(), 1);
        p.send_frame(&item);
        verdict_after_resume = read_verdict(p);
        p.send_frame(&item);
        read_verdict(p);
        p.close();  // mid-iteration
    });
    Seen seen;
    seen.verdict = 4;
    ASSERT_EQ(quorz_iterate_loop(fd(), kHandler, &seen), QUORZ_OK);
    seen.verdict = 3;
    EXPECT_EQ(quorz_iterate_resume(fd(), 3, kHandler, &seen, "MAAPI_ITERATE_RESUME"), QUORZ_EOF);
    join();
    EXPECT_EQ(verdict_after_resume, 3);
    EXPECT_EQ(seen.lines.size(), 2u);
}

// Traces: TRACE lines and protocol dumps with the time fields masked.
std::string masked(std::string text) {
    // Matches the timestamp, process id, hexadecimal thread id and descriptor as one unit, the
    // parts that vary between runs. Everything else is left in place, so spacing and line breaks
    // are still compared exactly. Being static, the expression is compiled once.
    static const std::regex header(
        R"(\d+-[A-Z][a-z]{2}-\d{4}::\d\d:\d\d:\d\d\.\d{3} \d+/[0-9a-f]+/\d+)");
    return std::regex_replace(text, header, "<TIME> <PID>/<TID>/<FD>");
}

TEST_F(Link, TraceAndProtocolDumpLines) {
    char *out = nullptr;
    size_t len = 0;
    // The buffer and its length are reliable only after a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to the test, which frees it.
    FILE *stream = open_memstream(&out, &len);
    quorz_debug_stream = stream;
    quorz_debug_level = QUORZ_LOG_PROTO;
    daemon([&](fake::Peer &p) {
        fake::Frame f;
        p.read_frame(f);
        fake::Term v = binary_term("eth0");
        p.send_frame(&v, 166);
        p.read_frame(f);
        p.send_frame(nullptr, 169);
        p.read_frame(f);
        p.send_frame(nullptr, 34);
    });
    OutTerm path;  // /<100>/{<<"eth0">> 8}/[9|7] leaf first
    path.list_header(3);
    // Takes exactly two values, a head and a tail, and needs no nil: this is the [9|7] of the
    // dump. The trace writes it as <9>:<7>.
    path.cons_header();
    path.uint64(9);
    path.uint64(7);
    path.tuple_header(2);
    path.binary(std::string_view("eth0"));
    path.int64(8);
    path.uint64(100);
    path.nil();
    Reply reply;
    ASSERT_EQ(quorz_request(fd(), 166, -1, false, &path, reply), QUORZ_OK);
    OutTerm next;  // {Cursor, Path}: the path is element 2
    // The dump shows the whole tuple while the TRACE line picks out the path. As this request is
    // relative, its path is printed without the leading slash that the first one has.
    next.tuple_header(2);
    next.int64(1);
    next.list_header(1);
    next.uint64(100);
    next.nil();
    ASSERT_EQ(quorz_request(fd(), 169, 5, true, &next, reply), QUORZ_OK);
    OutTerm sync;
    sync.tuple_header(1);
    // For this operation the TRACE line shows the name of the number, CDB_DONE_TRANSACTION for 3,
    // where the others show a path.
    sync.int64(3);
    ASSERT_EQ(quorz_request(fd(), 34, -1, false, &sync, reply), QUORZ_OK);
    join();
    std::fclose(stream);
    std::string text = masked(std::string(out, len));
    std::free(out);
    const char *want =
        "TRACE MAAPI_GET_ELEM /<9>:<7>/{eth0 8}/<100>"
        "\n <TIME> <PID>/<TID>/<FD> SEND op=166 isrel=0 th=-1 [[9|7],{<<\"eth0\">>,8},100]\n"
        " <TIME> <PID>/<TID>/<FD> GOT <<\"eth0\">>\n"
        " --> QUORZ_OK\n"
        "TRACE MAAPI_GET_NEXT <100>"
        "\n <TIME> <PID>/<TID>/<FD> SEND op=169 isrel=1 th=5 {1,[100]}\n"
        " <TIME> <PID>/<TID>/<FD> GOT NULL\n"
        " --> QUORZ_OK\n"
        "TRACE CDB_SYNC_SUB CDB_DONE_TRANSACTION"
        "\n <TIME> <PID>/<TID>/<FD> SEND op=34 isrel=0 th=-1 {3}\n"
        " <TIME> <PID>/<TID>/<FD> GOT NULL\n"
        " --> QUORZ_OK\n";
    EXPECT_EQ(text, want);
}

// The finder names element 2 of a {User, Password} tuple in both directions.
void password_of_pair(const quorz::term::Term &msg, quorz::term::Secrets &out) {
    // Indexes start at 0, so msg[1] is the password. A term of another shape adds nothing and
    // would be printed unmasked.
    if (msg.is_tuple(2)) out.add(msg[1]);
}

TEST_F(Link, SecretsNeverReachTheProtocolDumpOrTraces) {
    char *out = nullptr;
    size_t len = 0;
    FILE *stream = open_memstream(&out, &len);
    quorz_debug_stream = stream;
    quorz_debug_level = QUORZ_LOG_PROTO;
    daemon([&](fake::Peer &p) {
        fake::Frame f;
        p.read_frame(f);
        fake::Term echo;  // {<<"alice">>, <<"hunter2">>}
        ei_x_encode_tuple_header(echo.get(), 2);
        ei_x_encode_binary(echo.get(), "alice", 5);
        ei_x_encode_binary(echo.get(), "hunter2", 7);
        // The reply repeats the password, so the GOT line needs masking as much as the SEND line.
        // That is why the request below passes the finder twice, once for each direction.
        p.send_frame(&echo, 222);
        p.read_frame(f);
        p.send_frame(nullptr, 222);
    });
    OutTerm req;
    req.tuple_header(2);
    req.binary(std::string_view("alice"));
    req.binary(std::string_view("hunter2"));
    Reply reply;
    ASSERT_EQ(quorz_request(fd(), MAAPI_AUTHENTICATE, -1, false, &req, reply, true,
                            password_of_pair, password_of_pair),
              QUORZ_OK);
    // A list request is traced as a path unless it carries a secret.
    OutTerm as_list;
    as_list.list_header(1);
    as_list.binary(std::string_view("hunter2"));
    as_list.nil();
    // Marks the whole term as secret, so the dump prints '...' in place of the list. Without it
    // the password would also appear as a path element in the TRACE line.
    auto whole = [](const quorz::term::Term &, quorz::term::Secrets &s) { s.add_all(); };
    ASSERT_EQ(quorz_request(fd(), MAAPI_AUTHENTICATE, -1, false, &as_list, reply, true, whole),
              QUORZ_OK);
    join();
    std::fclose(stream);
    std::string text(out, len);
    std::free(out);
    // Searches the complete output, so a leak through any TRACE, SEND or GOT line is caught. The
    // two checks after it make sure that the masked forms were printed at all.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("{<<\"alice\">>,<<...7 bytes>>}"), std::string::npos) << text;
    EXPECT_NE(text.find("SEND op=222 isrel=0 th=-1 '...'"), std::string::npos) << text;
}

// Terms sent alone, with an operation word, and with a handle: the frame's
// header and term at every debug level, the dump only at the protocol level
// and after the frame, its secrets masked; a term whose encoding failed is
// refused with nothing written.
TEST_F(Link, TermFramesAtEveryDebugLevel) {
    // A -1 leaves out the operation word or the handle. The header size counts the length word, so
    // it is 4, 8 or 12. INT32_MIN sets the top bit of the operation, which the dump shows as
    // isrel=1 beside the plain number 170.
    struct Case {
        int op, th;
        std::size_t header;
        const char *dump;  // at QUORZ_LOG_PROTO
    };
    const Case cases[] = {
        {-1, -1, 4, "\n <TIME> <PID>/<TID>/<FD> SEND {<<\"alice\">>,<<...7 bytes>>}\n"},
        {170, -1, 8,
         "\n <TIME> <PID>/<TID>/<FD> SEND op=170 isrel=0 th=-1 {<<\"alice\">>,<<...7 bytes>>}\n"},
        {170 | INT32_MIN, 9, 12,
         "\n <TIME> <PID>/<TID>/<FD> SEND op=170 isrel=1 th=9 {<<\"alice\">>,<<...7 bytes>>}\n"},
    };
    // Used on the test's own thread: these frames are small enough for the socket buffer, so the
    // send returns before anything has been read.
    fake::Peer peer(sv_[1]);
    for (int level = QUORZ_LOG_SILENT; level <= QUORZ_LOG_PROTO; ++level) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(level) + " " + std::to_string(c.op));
            char *out = nullptr;
            size_t len = 0;
            FILE *stream = open_memstream(&out, &len);
            quorz_debug_stream = stream;
            quorz_debug_level = level;
            OutTerm term;
            term.tuple_header(2);
            term.binary(std::string_view("alice"));
            term.binary(std::string_view("hunter2"));
            EXPECT_EQ(quorz_send_term(fd(), term, c.op, c.th, password_of_pair), QUORZ_OK);
            // The library must let go of the stream before it is closed. Closing also completes
            // the buffer that is read next.
            quorz_debug_stream = quiet_;
            std::fclose(stream);
            std::string text = masked(std::string(out, len));
            std::free(out);
            EXPECT_EQ(text, level == QUORZ_LOG_PROTO ? c.dump : "");
            fake::Frame got;
            ASSERT_TRUE(peer.read_frame(got));
            // Frame bytes exclude the length word, so with an operation and a handle this is 12 -
            // 4 = 8 plus the term.
            ASSERT_EQ(got.bytes.size(), c.header - 4 + term.term_size());
            if (c.header >= 8) EXPECT_EQ(got.word(0), static_cast<uint32_t>(c.op));
            if (c.header == 12) EXPECT_EQ(got.word(4), static_cast<uint32_t>(c.th));
            // Masking concerns the dump alone: the frame itself still carries the password's
            // bytes.
            EXPECT_EQ(got.print(c.header - 4),
                      "{#Bin<97,108,105,99,101>, #Bin<104,117,110,116,101,114,50>}");
        }
    }
    quorz_debug_level = QUORZ_LOG_PROTO;
    OutTerm failed;
    // An atom holds at most 255 characters. The encoding failure is kept in the term and reported
    // when it is sent.
    failed.atom(std::string(256, 'a'));  // too long for an atom
    EXPECT_EQ(quorz_send_term(fd(), failed, -1, -1), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    // With a zero timeout poll() returns at once, and 0 means that not even a length word reached
    // the peer.
    pollfd pfd{sv_[1], POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0) << "nothing was written";
}

// Code 141 lies between known codes and -1 lies below them, so both a gap and an index out of
// range must give a name instead of a null pointer. The sub-operation table answers "?" in that
// case.
TEST(OpNames, NamesAndUnknownCodes) {
    EXPECT_STREQ(quorz_op_name(0), "CDB_CLIENT_NAME");
    EXPECT_STREQ(quorz_op_name(166), "MAAPI_GET_ELEM");
    EXPECT_STREQ(quorz_op_name(450), "MAAPI_NETCONF_SSH_CALL_HOME");
    EXPECT_STREQ(quorz_op_name(141), "UNKNOWN");
    EXPECT_STREQ(quorz_op_name(-1), "UNKNOWN");
    EXPECT_STREQ(quorz_sync_sub_name(5), "CDB_ABORT");
    EXPECT_STREQ(quorz_sync_sub_name(6), "?");
}

}  // namespace
