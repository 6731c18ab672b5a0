// Loading a generated schema of 50,000 nodes in 20 namespaces from a peer
// over loopback TCP, beside the floor: the same frames read from a loopback
// socket and walked once by ei (ei_skip_term over every term). And the time
// until the same schema is ready to use when another process has written it
// into a shared schema file: mapping the file (with its seal and structure
// checked) and a first lookup, against loading it over loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <ei.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <quorz/core.h>
#include <quorz/schema.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_io.h"

namespace {

using bench::read_frame;
using bench::read_n;
using bench::write_n;

// Builds two streams of frames in memory, one of schema nodes and one of names, and brings them to
// a reader by three routes. For the library, serve runs in a peer thread and answers requests with
// the streams; the plain floor has the same bytes pushed to it unasked; the file route loads them
// once into a schema file and then maps that file in each pass. The streams are built on first use
// and shared by the whole process. The name stream computes its tags with the formula used for the
// leaves of the node stream, so the two have to change together.
constexpr int kNamespaces = 20;
// Must stay a multiple of the 50 lists in namespace_stream: 2500 / 50 = 50 nodes per list, which
// is the list itself and 49 leaves.
constexpr int kNodesPerNs = 2500;

// One stream: frames (length + term) back to back.
struct Stream {
    std::vector<char> bytes;
    int terms = 0;
    void add(ei_x_buff &x) {
        // The prefix counts the bytes after itself, version byte included, in network order; both
        // serve's client and the plain reader depend on it to find the next frame.
        uint32_t n = htonl(static_cast<uint32_t>(x.index));
        bytes.insert(bytes.end(), reinterpret_cast<char *>(&n), reinterpret_cast<char *>(&n) + 4);
        bytes.insert(bytes.end(), x.buff, x.buff + x.index);
        ++terms;
    }
};

// Rewinds the buffer but keeps its allocation, so one ei_x_buff serves a whole stream. Each frame
// is a complete external term and therefore starts with its own version byte.
void begin(ei_x_buff &x) {
    x.index = 0;
    ei_x_encode_version(&x);
}

// Appends the term that closes a stream. The connection stays open between answers, so the end of
// a stream has to be marked in the data.
void eof(Stream &s, ei_x_buff &x) {
    begin(x);
    ei_x_encode_atom(&x, "eof");
    s.add(x);
}

// Each namespace: 50 lists with a key, each list with 49 leaves.
Stream namespace_stream() {
    Stream s;
    ei_x_buff x;
    ei_x_new(&x);
    for (int ns = 1; ns <= kNamespaces; ++ns) {
        // Gives 100001 to 100020; BM_MapSchemaFile looks up 100001, the first of them.
        uint32_t nshash = 100000u + ns;
        std::string uri = "urn:bench:" + std::to_string(ns), prefix = "p" + std::to_string(ns);
        begin(x);
        ei_x_encode_tuple_header(&x, 4);
        ei_x_encode_atom(&x, "ns");
        ei_x_encode_binary(&x, uri.data(), static_cast<long>(uri.size()));
        ei_x_encode_binary(&x, prefix.data(), static_cast<long>(prefix.size()));
        ei_x_encode_ulong(&x, nshash);
        s.add(x);
        // Node numbers start again at 1 in each namespace, which leaves 0 free to mean "no node"
        // in the link fields.
        int idx = 0;
        int prev_list = 0;
        const int lists = 50, leaves = kNodesPerNs / lists - 1;
        for (int l = 0; l < lists; ++l) {
            // Holds the number of the leaf emitted just before, 0 for none. Each leaf stores it as
            // its link, so sending f = 48 first gives node 1 with link 0, node 2 with link 1, and
            // finally f = 0 as node 49 with link 48. After the loop it names the first leaf, which
            // the list node needs.
            int first_leaf = 0;
            for (int f = leaves - 1; f >= 0; --f) {  // siblings last first
                ++idx;
                begin(x);
                ei_x_encode_tuple_header(&x, 17);
                ei_x_encode_atom(&x, "node");
                ei_x_encode_long(&x, idx);
                // The factor 100 keeps the leaf tags of different lists apart, since f stays below
                // 50: list 2, leaf 7 gets 1000207.
                ei_x_encode_ulong(&x, 1000000u + l * 100 + f);
                ei_x_encode_ulong(&x, nshash);
                ei_x_encode_long(&x, 0);
                ei_x_encode_long(&x, 0);
                ei_x_encode_long(&x, 0);
                ei_x_encode_long(&x, 12);
                ei_x_encode_ulong(&x, 0);
                ei_x_encode_binary(&x, "uint32", 6);
                ei_x_encode_atom(&x, "not_found");
                ei_x_encode_long(&x, 0);
                ei_x_encode_long(&x, 0);
                ei_x_encode_long(&x, first_leaf);
                ei_x_encode_long(&x, 0);
                ei_x_encode_long(&x, 0);
                ei_x_encode_empty_list(&x);
                s.add(x);
                first_leaf = idx;
            }
            ++idx;
            // The key record goes out before the list node that refers to it by the number l + 1.
            // Its only key is the leaf with f = 0, whose tag is 1000000 + l * 100.
            begin(x);
            ei_x_encode_tuple_header(&x, 3);
            ei_x_encode_atom(&x, "keys");
            ei_x_encode_long(&x, l + 1);
            ei_x_encode_list_header(&x, 1);
            ei_x_encode_ulong(&x, 1000000u + l * 100);
            ei_x_encode_empty_list(&x);
            s.add(x);
            begin(x);
            ei_x_encode_tuple_header(&x, 17);
            ei_x_encode_atom(&x, "node");
            ei_x_encode_long(&x, idx);
            ei_x_encode_ulong(&x, 2000000u + l);
            ei_x_encode_ulong(&x, nshash);
            ei_x_encode_long(&x, l + 1);
            ei_x_encode_long(&x, 0);
            ei_x_encode_long(&x, 0);
            ei_x_encode_long(&x, 0);
            ei_x_encode_ulong(&x, 0);
            ei_x_encode_binary(&x, "", 0);
            ei_x_encode_atom(&x, "not_found");
            ei_x_encode_long(&x, 1);
            ei_x_encode_long(&x, first_leaf);
            // Chains the lists backwards, in the field where leaves carry their sibling link: the
            // first list is node 50 with link 0, the second is node 100 with link 50.
            ei_x_encode_long(&x, prev_list);
            ei_x_encode_long(&x, 0);
            ei_x_encode_long(&x, 0);
            ei_x_encode_empty_list(&x);
            s.add(x);
            prev_list = idx;
        }
        begin(x);
        ei_x_encode_tuple_header(&x, 2);
        ei_x_encode_atom(&x, "root");
        // The last list emitted, node 2500, is the head of that chain, so the whole namespace can
        // be reached from it.
        ei_x_encode_long(&x, prev_list);
        s.add(x);
        begin(x);
        ei_x_encode_tuple_header(&x, 2);
        ei_x_encode_atom(&x, "parent");
        ei_x_encode_empty_list(&x);
        s.add(x);
    }
    eof(s, x);
    ei_x_free(&x);
    return s;
}

Stream names_stream() {
    Stream s;
    ei_x_buff x;
    ei_x_new(&x);
    begin(x);
    // The first frame is a bare count, 2500, and must equal the number of name frames that follow
    // before eof.
    ei_x_encode_long(&x, 50 * 50);
    s.add(x);
    for (int l = 0; l < 50; ++l) {
        for (int f = 0; f < 50; ++f) {
            std::string name = "leaf-" + std::to_string(l) + "-" + std::to_string(f);
            begin(x);
            ei_x_encode_tuple_header(&x, 2);
            ei_x_encode_binary(&x, name.data(), static_cast<long>(name.size()));
            // Same formula as the leaf tags, so "leaf-0-0" maps to 1000000. The list tags from
            // 2000000 up get no name here.
            ei_x_encode_ulong(&x, 1000000u + l * 100 + f);
            s.add(x);
        }
    }
    eof(s, x);
    ei_x_free(&x);
    return s;
}

// Initialisation of a local static runs once even if the peer thread and the benchmark thread
// arrive together, so both may call this freely.
const Stream &ns_stream() {
    static Stream s = namespace_stream();
    return s;
}
const Stream &name_stream() {
    static Stream s = names_stream();
    return s;
}

void write_all(int fd, const std::vector<char> &b) {
    bench::write_n(fd, b.data(), b.size());
}

int listener(sockaddr_in &addr) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    // Leaves the port at 0, which lets the kernel pick a free one; getsockname below writes the
    // chosen port back into addr for the caller to connect to.
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Listening starts before any peer thread exists, so a client that connects ahead of accept
    // just waits in the backlog.
    listen(l, 4);
    socklen_t len = sizeof addr;
    getsockname(l, reinterpret_cast<sockaddr *>(&addr), &len);
    return l;
}

// The daemon's side: hello, then each request answered with its stream.
void serve(int l) {
    // Takes a single connection, so each load needs a serve thread of its own.
    int fd = accept(l, nullptr, nullptr);
    char hello[9];
    read_n(fd, hello, 9);
    const char answer[9] = {0, 0, 73, 7, 3, 0, 0, 20, 9};
    if (write(fd, answer, 9) < 0) return;
    // A stream holding nothing but eof, the answer to operations other than the two handled below.
    Stream empty;
    ei_x_buff x;
    ei_x_new(&x);
    eof(empty, x);
    ei_x_free(&x);
    for (;;) {
        char hdr[8];
        // The client closing its end is what normally stops the loop and lets the caller's join
        // return.
        if (!read_n(fd, hdr, 8)) break;
        uint32_t op;
        // The operation is the second word of the header, in network order; memcpy avoids a
        // misaligned read.
        std::memcpy(&op, hdr + 4, 4);
        op = ntohl(op);
        write_all(fd, op == 232   ? ns_stream().bytes
                      : op == 231 ? name_stream().bytes
                                  : empty.bytes);
    }
    close(fd);
}

void BM_LoadSchemas_Library(benchmark::State &state) {
    quorz_init("bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    sockaddr_in addr;
    int l = listener(addr);
    for (auto _ : state) {
        std::thread peer(serve, l);
        if (quorz_load_schemas(reinterpret_cast<sockaddr *>(&addr), sizeof addr) != QUORZ_OK)
            state.SkipWithError(quorz_lasterr());
        peer.join();
    }
    close(l);
    quorz_nsinfo *list;
    state.counters["namespaces"] = quorz_get_nslist(&list);
    // Counts frames: 20 * 2553 + 1 for the nodes and 2502 for the names, 53563 together.
    state.counters["terms"] = ns_stream().terms + name_stream().terms;
}

// The floor: the same frames over loopback, each term walked by ei.
void BM_LoadSchemas_PlainEi(benchmark::State &state) {
    sockaddr_in addr;
    int l = listener(addr);
    for (auto _ : state) {
        std::thread peer([l] {
            int fd = accept(l, nullptr, nullptr);
            write_all(fd, ns_stream().bytes);
            write_all(fd, name_stream().bytes);
            // Closing the socket is the only end mark the reading loop looks at; it counts the eof
            // terms like other frames.
            close(fd);
        });
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        std::vector<char> buf;
        int terms = 0;
        for (;;) {
            char hdr[4];
            if (!read_n(fd, hdr, 4)) break;
            uint32_t n;
            std::memcpy(&n, hdr, 4);
            // The vector keeps its capacity between frames, so after the longest frame has been
            // seen no further allocation is needed.
            buf.resize(ntohl(n));
            if (!read_n(fd, buf.data(), buf.size())) break;
            int index = 0, version;
            ei_decode_version(buf.data(), &index, &version);
            ei_skip_term(buf.data(), &index);
            ++terms;
        }
        benchmark::DoNotOptimize(terms);
        close(fd);
        peer.join();
    }
    close(l);
}

// Below 2 GiB: free in every process, sanitized or not.
void *const kFileAddress = reinterpret_cast<void *>(uintptr_t{0x30000000});

// The schema file of the benchmark schema, written once through the loader
// and removed at exit.
struct SchemaFile {
    // Empty means that no file was written; then nothing is unlinked and BM_MapSchemaFile skips
    // itself.
    std::string path;
    ~SchemaFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

const std::string &schema_file() {
    static const SchemaFile file{[] {
        // An unset and an empty TMPDIR both fall back to /tmp. The process id keeps concurrent
        // runs from sharing a file.
        const char *tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorz_bench_schema." +
                        std::to_string(getpid());
        sockaddr_in addr;
        int l = listener(addr);
        std::thread peer(serve, l);
        // The setup has to come before the load, because it names the file that the load then
        // fills.
        if (quorz_mmap_schemas_setup(kFileAddress, 0, p.c_str(), QUORZ_MMAP_SCHEMAS_FIXED_ADDR) !=
                QUORZ_OK ||
            quorz_load_schemas(reinterpret_cast<sockaddr *>(&addr), sizeof addr) != QUORZ_OK) {
            std::fprintf(stderr, "schema file: %s\n", quorz_lasterr());
            p.clear();
        }
        peer.join();
        close(l);
        return p;
    }()};
    return file.path;
}

void BM_MapSchemaFile(benchmark::State &state) {
    quorz_init("bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    // Called ahead of the loop so that writing the file is not part of the measured time.
    const std::string &path = schema_file();
    if (path.empty()) {
        state.SkipWithError("the schema file could not be written");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Drops the schemas of the pass before, or in the first pass those left by writing the
        // file, so that each mapping starts from nothing; the cost is kept off the clock.
        quorz_free_schemas();
        state.ResumeTiming();
        if (quorz_mmap_schemas(path.c_str()) != QUORZ_OK) {
            state.SkipWithError(quorz_lasterr());
            break;
        }
        // Ready: a node and a name are found.
        if (!quorz_find_cs_root(100001) || quorz_str2hash("leaf-0-0") == 0) {
            state.SkipWithError("the mapped schema does not answer");
            break;
        }
    }
    quorz_nsinfo *list;
    state.counters["namespaces"] = quorz_get_nslist(&list);
    struct stat st {};
    stat(path.c_str(), &st);
    state.counters["file_bytes"] = static_cast<double>(st.st_size);
    quorz_free_schemas();
}

// Wall time is used because much of the work happens in the peer thread, which the CPU time of the
// benchmark thread would leave out.
BENCHMARK(BM_LoadSchemas_Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSchemas_PlainEi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapSchemaFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
