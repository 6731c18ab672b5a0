// Runs the example data provider against the fake daemon: start-up order,
// a walk over the list, a read, an accumulated write through prepare and
// commit, a refused write, a validation phase, the reset action, and the
// exit on the daemon's close.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dp_peer.h"

using namespace dptest;

namespace {

std::string recv_text(int fd) {
    // A second harness-free reader: Harness::recv is an instance method, so a
    // throwaway one serves (its daemon context is unused).
    static Harness reader("reader");
    return reader.recv(fd);
}

void send(int fd, const B &b) {
    fake::Peer p(fd);
    p.send_frame(&b.term());
}

// [Leaf, {Name}, interface, interfaces]
void leaf_path(B &b, long long leaf, const char *name) {
    // The path runs from the leaf up to the root, so the key stands between the leaf and its list
    // entry. The count 4 leaves out the closing nil.
    b.list(4)
        .tag(0x1a2b3c4d, leaf)
        .tuple(1)
        .bin(name)
        .tag(0x1a2b3c4d, 0x101)
        .tag(0x1a2b3c4d, 0x100)
        .nil();
}

// Ten elements are written here and the payload list is the eleventh. The list header goes out
// before the payload runs, so n must equal the number of items the payload adds: a path and a
// value make 2.
void request28(int fd, int ref, int cb_op, const std::function<void(B &)> &payload, int n) {
    B b;
    b.tuple(11).i(28).i(ref).i(3).i(9).a("interfaces").i(1).i(cb_op).nil().i(1).i(0);
    b.list(n);
    payload(b);
    b.nil();
    send(fd, b);
}

void trans_op(int fd, int op) {
    B b;
    b.tuple(7).i(op).i(1).i(3).i(9).nil().i(1).i(0);
    send(fd, b);
}

}  // namespace

TEST(DpExample, ServesInterfacesAgainstTheFakeDaemon) {
    fake::Daemon daemon(fake::Family::Tcp4);
    int port = ntohs(reinterpret_cast<const sockaddr_in *>(daemon.addr())->sin_port);
    int ctl = -1, wk = -1;
    daemon.serve([&](fake::Peer &p) {
        p.read_hello();
        p.answer(0);
        fake::Frame f;
        p.read_frame(f);
        B id;
        id.tuple(2).a("ok").i(3);
        p.send_frame(&id.term());
        // The test goes on using this connection after the handler has returned, so it keeps a
        // descriptor of its own.
        ctl = dup(p.fd());
    });
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::string ports = std::to_string(port);
        execl(QUORZ_DP_EXAMPLE, QUORZ_DP_EXAMPLE, "127.0.0.1", ports.c_str(),
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, and 127 fails the exit status check at the end.
        _exit(127);
    }
    close(out[1]);
    daemon.join();
    // The program's second connection is the worker socket. The first handler must be joined
    // before this one is installed, as ctl and wk are told apart by order of arrival.
    daemon.serve([&](fake::Peer &p) {
        p.read_hello();
        p.answer(0);
        fake::Frame f;
        p.read_frame(f);
        wk = dup(p.fd());
    });
    daemon.join();
    ASSERT_GE(ctl, 0);
    ASSERT_GE(wk, 0);
    EXPECT_EQ(recv_text(ctl), "{9,3,81}");  // init, prepare, commit
    EXPECT_EQ(recv_text(ctl), "{3,3,{130,interfaces,14,0,1}}");
    EXPECT_EQ(recv_text(ctl), "{3,3,{131,mtu-check,0,0,1}}");
    EXPECT_EQ(recv_text(ctl), "{3,3,{132,interface-actions,5,0,1}}");
    EXPECT_EQ(recv_text(ctl), "{11,3}");
    B done;
    done.tuple(2).i(12).list(1);
    session_term(done, 1, "admin");
    done.nil();
    send(ctl, done);

    B nt;
    nt.tuple(10).i(20).i(1).i(3).i(0).i(2).i(1).i(2).i(9).nil().i(0);
    send(ctl, nt);
    std::string reply = recv_text(ctl);
    EXPECT_EQ(reply.rfind("{20,1,3,9,", 0), 0u) << reply;

    // Walk the list.
    long long next = -1;
    std::vector<std::string> keys;
    for (int k = 0; k < 4; ++k) {
        // next starts at -1 and is then counted here, not parsed from the reply: 1, 2, 3. The
        // reply to -1 is {0,1} with eth0, the one to 2 is {2,3} with lo, and 3 lies past the last
        // interface and gives false.
        request28(
            wk, 1, 101,
            [&](B &b) {
                b.list(2).tag(0x1a2b3c4d, 0x101).tag(0x1a2b3c4d, 0x100).nil();
                b.i(next).i(0);
            },
            3);
        std::string r = recv_text(wk);
        keys.push_back(r);
        next = k + 1;
    }
    EXPECT_EQ(keys[0], "{28,1,3,{{0,1},{<<\"eth0\">>}}}");
    EXPECT_EQ(keys[2], "{28,1,3,{{2,3},{<<\"lo\">>}}}");
    EXPECT_EQ(keys[3], "{28,1,3,false}");

    request28(
        wk, 2, 102, [](B &b) { leaf_path(b, 0x103, "eth1"); }, 1);
    EXPECT_EQ(recv_text(wk), "{28,2,3,1500}");
    request28(
        wk, 3, 104,
        [](B &b) {
            leaf_path(b, 0x103, "eth1");
            b.i(9000);
        },
        2);
    EXPECT_EQ(recv_text(wk), "{28,3,3,0}");
    // eth1 reads 1500 before these four steps and 9000 after them. No read is made in between, so
    // the test does not fix which step makes the new value visible.
    for (int op : {21, 23, 24, 26}) {
        trans_op(wk, op);
        EXPECT_EQ(recv_text(wk), "{" + std::to_string(op) + ",1,3,9}");
    }
    request28(
        wk, 4, 102, [](B &b) { leaf_path(b, 0x103, "eth1"); }, 1);
    EXPECT_EQ(recv_text(wk), "{28,4,3,9000}");
    request28(
        wk, 5, 104,
        [](B &b) {
            leaf_path(b, 0x104, "eth1");
            b.i(1);
        },
        2);
    EXPECT_EQ(recv_text(wk), "{28,5,3,error,{application,undefined,<<\"only mtu is writable\">>}}");
    trans_op(wk, 27);
    EXPECT_EQ(recv_text(wk), "{27,1,3,9}");

    // A validation phase for transaction 10: mtu-check on three values.
    B nv;
    nv.tuple(8).i(145).i(6).i(3).i(2).i(1).i(10).a("false").nil();
    send(ctl, nv);
    reply = recv_text(ctl);
    EXPECT_EQ(reply.rfind("{145,6,3,10,", 0), 0u) << reply;
    struct Check {
        int mtu;
        const char *reply;
    };
    const Check checks[] = {
        {9000, "{28,7,3,0}"},
        {65536, "{28,8,3,{warning,<<\"mtu 65536 needs jumbo frames\">>}}"},
        {10, "{28,9,3,error,{application,undefined,<<\"mtu 10 is too small\">>}}"},
    };
    // The replies above carry the references 7, 8 and 9, so the count must start at 7 and the
    // table must keep its order.
    int ref = 7;
    for (const Check &c : checks) {
        B v;
        v.tuple(11).i(28).i(ref++).i(3).i(10).a("mtu-check").i(1).i(147).nil().i(1).i(0);
        v.list(2);
        leaf_path(v, 0x103, "eth1");
        v.i(c.mtu).nil();
        send(wk, v);
        EXPECT_EQ(recv_text(wk), c.reply);
    }
    B cv;
    cv.tuple(7).i(146).i(10).i(3).i(10).a("false").nil().i(1);
    send(wk, cv);
    EXPECT_EQ(recv_text(wk), "{146,10,3,10}");

    // The reset action, for a known and an unknown interface.
    auto action = [&](int ref, const char *ifname) {
        B init;
        init.tuple(7).i(150).i(ref).i(3).i(1).a("interface-actions").i(1).i(0);
        send(ctl, init);
        std::string r = recv_text(ctl);
        EXPECT_EQ(r.rfind("{150," + std::to_string(ref) + ",3,-11,", 0), 0u) << r;
        B cb;
        cb.tuple(11).i(28).i(ref + 1).i(3).i(-11).a("interface-actions").i(1).i(152).nil();
        // The three items are the action's tag, an empty list and the parameter list with its one
        // pair.
        cb.i(1).i(0).list(3).tag(0x1a2b3c4d, 0x105).nil();
        cb.list(1).tuple(2).tag(0x1a2b3c4d, 0x102).bin(ifname).nil().nil();
        send(wk, cb);
        return recv_text(wk);
    };
    EXPECT_EQ(action(11, "eth1"), "{28,12,3,{hxml,[{[439041101|262],<<\"reset eth1\">>}]}}");
    EXPECT_EQ(action(13, "eth9"),
              "{28,14,3,error,{application,undefined,<<\"no such interface\">>}}");

    // The program exits on the daemon's close, so both ends must be closed before waitpid or it
    // would go on waiting.
    close(wk);
    close(ctl);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char buf[256] = {};
    // The child has exited by now, so both lines are in the pipe and one read gets them; the spare
    // byte keeps buf terminated.
    ssize_t n = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    EXPECT_GT(n, 0);
    EXPECT_STREQ(buf, "registered\ndaemon closed the socket\n");
}
