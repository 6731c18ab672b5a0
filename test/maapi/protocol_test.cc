// Every management operation against the scripted daemon: the request the
// daemon receives (code, relative flag, handle field, argument term) and
// what the caller gets back, checked for every row of the table; then every
// row again with error replies of each shape, undecodable replies, and the
// daemon closing the socket at every byte of its reply.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <thread>

#include "base/diag.h"
#include "cases.h"
#include "wire/ops.h"

namespace {

using mtest::Case;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_protocol_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    quorz_debug_stream = std::fopen("/dev/null", "w");  // INTERNAL ERROR reports
    return true;
}();

// The requests the library sent, as the daemon read them.
std::string sent_text(const std::vector<std::vector<char>> &sent,
                      const std::vector<mtest::Expected> &want) {
    std::string s;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        bool with_handle = k < want.size() && want[k].th.has_value();
        s += "\n  " + mtest::Request::parse(sent[k], with_handle).text();
    }
    return s;
}

// Checks that the library sent exactly the expected requests, in order.
void expect_requests(const std::vector<std::vector<char>> &sent,
                     const std::vector<mtest::Expected> &want) {
    ASSERT_EQ(sent.size(), want.size()) << "sent:" << sent_text(sent, want);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(mtest::Request::parse(sent[k], want[k].th.has_value()).text(),
                  mtest::expected_text(want[k]))
            << "request " << k;
    }
}

std::vector<mtest::Expected> after_failure(const Case &c) {
    std::vector<mtest::Expected> want = {c.request};
    want.insert(want.end(), c.after_failure.begin(), c.after_failure.end());
    return want;
}

class Operation : public ::testing::TestWithParam<Case> {};

TEST_P(Operation, SendsItsRequestAndTakesItsReply) {
    const Case &c = GetParam();
    mtest::Link link;
    link.serve(c.script(), c.standing);
    mtest::Outcome got = c.run(link.fd());
    auto sent = link.finish();
    EXPECT_EQ(got.text, c.result);
    expect_requests(sent, c.requests());
}

std::string row_name(const ::testing::TestParamInfo<Case> &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Maapi, Operation, ::testing::ValuesIn(mtest::cases()), row_name);

// Error replies: the code alone, a text, a text with a tag, a text with a
// value that is no tag. Every operation fails with -1 and the daemon's code
// and text.
TEST(MaapiErrors, EveryOperationReportsEveryErrorShape) {
    struct Shape {
        mtest::Reply reply;
        int code;
        const char *text;
        uint32_t tag, ns;
    } shapes[] = {
        {mtest::error(21), 21, "", 0, 0},
        {mtest::error(1, "<<\"no such thing\">>"), 1, "no such thing", 0, 0},
        {mtest::error(5, "{<<\"bad leaf\">>,[77|88]}"), 5, "bad leaf", 88, 77},
        {mtest::error(14, "{<<\"dangling\">>,<<\"not a tag\">>}"), 14, "dangling", 0, 0},
    };
    for (const Case &c : mtest::cases()) {
        if (c.stream_error) {
            // A stream reports its errors as items.
            SCOPED_TRACE(std::string(c.name) + " / error item");
            mtest::Link link;
            link.serve({{c.request.op, {mtest::item("{error,<<\"no such thing\">>}")}}},
                       c.standing);
            mtest::Outcome got = c.run(link.fd());
            auto sent = link.finish();
            EXPECT_EQ(got.rv, -1) << got.text;
            EXPECT_EQ(quorz_errno, c.stream_error);
            EXPECT_STREQ(quorz_lasterr(), "no such thing");
            expect_requests(sent, {c.request});
            continue;
        }
        for (const Shape &s : shapes) {
            SCOPED_TRACE(std::string(c.name) + " / error " + std::to_string(s.code));
            mtest::Link link;
            link.serve({{c.request.op, {s.reply}}}, c.standing);
            mtest::Outcome got = c.run(link.fd());
            auto sent = link.finish();
            EXPECT_EQ(got.rv, -1) << got.text;
            EXPECT_EQ(quorz_errno, s.code);
            EXPECT_STREQ(quorz_lasterr(), s.text);
            EXPECT_EQ(quorz_lasterr_tag().tag, s.tag);
            EXPECT_EQ(quorz_lasterr_tag().ns, s.ns);
            expect_requests(sent, after_failure(c));
        }
    }
}

// Frames that do not decode, whatever the operation: a list claiming 2^31
// elements, a cut binary, a bad tag byte, a frame shorter than an operation
// word, and the reply of another operation.
TEST(MaapiErrors, EveryOperationRefusesUndecodableReplies) {
    auto body = [](int op, std::vector<char> term) {
        std::vector<char> b = {char(op >> 24), char(op >> 16), char(op >> 8), char(op)};
        b.insert(b.end(), term.begin(), term.end());
        return b;
    };
    for (const Case &c : mtest::cases()) {
        int op = c.request.op;
        std::vector<std::vector<char>> frames = {
            body(op, {char(131), 108, 0x7f, char(0xff), char(0xff), char(0xff), 97, 1}),
            body(op, {char(131), 109, 0, 0, 0, 10, 'a'}),
            body(op, {char(131), char(200)}),
            {0, 0},
            body(op == MAAPI_LOCK ? MAAPI_UNLOCK : MAAPI_LOCK, {}),
        };
        if (c.stream_error) {
            // Stream items carry no operation word.
            for (std::size_t k = 0; k < 3; ++k)
                frames[k].erase(frames[k].begin(), frames[k].begin() + 4);
        }
        for (const auto &f : frames) {
            SCOPED_TRACE(std::string(c.name) + " / frame of " + std::to_string(f.size()));
            mtest::Link link;
            link.serve({{op, {mtest::raw(f)}}}, c.standing);
            mtest::Outcome got = c.run(link.fd());
            link.finish();
            EXPECT_EQ(got.rv, -1) << got.text;
            EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL) << got.text;
        }
    }
}

// The daemon closing the socket before the request, and at every byte of
// its reply: QUORZ_EOF (-1 for the operations that report every failure so,
// success for the one that asks the daemon to stop).
TEST(MaapiErrors, DaemonClosingAtEveryPointGivesEof) {
    auto expect_closed = [](const Case &c, const mtest::Outcome &got, bool mid_reply) {
        EXPECT_EQ(got.rv, c.eof) << got.text;
        if (c.eof >= 0) return;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION) << got.text;
        if (mid_reply) EXPECT_STREQ(quorz_lasterr(), "EOF on socket to Quorz");
    };
    for (const Case &c : mtest::cases()) {
        {
            SCOPED_TRACE(std::string(c.name) + " / closed before the request");
            mtest::Link link;
            link.hang_up();
            expect_closed(c, c.run(link.fd()), false);
        }
        std::size_t size = mtest::frame(c.request.op, c.reply).size();
        for (std::size_t cut = 0; cut < size; ++cut) {
            SCOPED_TRACE(std::string(c.name) + " / closed after " + std::to_string(cut));
            mtest::Link link;
            link.answer_cut(c.request.op, c.reply, cut);
            expect_closed(c, c.run(link.fd()), true);
        }
    }
}

// A request larger than the socket buffer, and a daemon that reads part of
// it and closes: the write fails midway with QUORZ_EOF.
TEST(MaapiErrors, DaemonClosingWhileTheRequestIsWritten) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread daemon([&] {
        char part[1000];
        std::size_t got = 0;
        while (got < sizeof part) {
            ssize_t r = read(sv[1], part + got, sizeof part - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        close(sv[1]);
    });
    std::string big(4 << 20, 'x');
    EXPECT_EQ(maapi_set_elem2(sv[0], 3, big.c_str(), "/a"), QUORZ_EOF);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
    EXPECT_STREQ(quorz_lasterr(), "Socket to Quorz is closed");
    daemon.join();
    close(sv[0]);
}

}  // namespace
