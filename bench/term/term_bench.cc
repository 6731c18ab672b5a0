// Encode + decode through the term layer, beside hand-written ei code that
// encodes and decodes the same terms straight into the same records (the
// floor), and decoding alone beside ei walking the same frames. Report the
// ratio of each library benchmark to its Ei twin.
#include <benchmark/benchmark.h>
#include <ei.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "term/encoder.h"
#include "term/tree.h"
#include "value/value_term.h"

using namespace quorz::term;

namespace {

// Takes fixed records through encoding and decoding on two paths and times both. On the ei path a
// record is written into a reused buffer, copied to a heap frame and decoded into a second record;
// on the library path it goes through an Encoder, a Tree and the conversion functions. The
// hand-written decoders store pointers into the frame instead of copying binaries, so a decoded
// record may be used only until its frame is freed. The last group starts from ready-made frames
// and measures decoding alone. Both sides of a pair must keep carrying the same terms, or their
// ratio means nothing.
quorz_value_t tag(uint32_t t, uint32_t ns) {
    quorz_value_t v{};
    v.type = C_XMLTAG;
    v.val.xmltag = {t, ns};
    return v;
}

// /a:servers/server{www 8080}/interfaces/interface{eth0}/b:port, leaf first.
quorz_hkeypath_t six_rows() {
    quorz_hkeypath_t kp;
    // Clearing matters beyond tidiness: the loop below reads the type of the second value in key
    // rows, and in the one-key row nothing else sets it.
    std::memset(&kp, 0, sizeof kp);
    // Row 0 is the leaf and row 5 the root, the reverse of the way a path is read.
    kp.len = 6;
    kp.v[5][0] = tag(1001, 77);
    kp.v[4][0] = tag(1002, 77);
    kp.v[3][0].type = C_BUF;
    kp.v[3][0].val.buf = {3, (unsigned char *)"www"};
    kp.v[3][1].type = C_INT32;
    kp.v[3][1].val.i32 = 8080;
    kp.v[2][0] = tag(1003, 77);
    kp.v[1][0].type = C_BUF;
    kp.v[1][0].val.buf = {4, (unsigned char *)"eth0"};
    kp.v[0][0] = tag(1004, 88);
    for (int r = 0; r < 6; ++r) {
        // Finds where the row ends: 1 for a tag row, 2 for the key {www, 8080} because its second
        // value is an integer, 1 for {eth0}.
        int k = kp.v[r][0].type == C_XMLTAG ? 1 : (kp.v[r][1].type == C_INT32 ? 2 : 1);
        kp.v[r][k].type = C_NOEXISTS;
    }
    // The row after the last one is terminated as well, so the path can be walked without looking
    // at len.
    kp.v[6][0].type = C_NOEXISTS;
    return kp;
}

// ---- hand-written ei: the same terms, no tree, no generic value code ----

void ei_keypath(char *buf, int *i, const quorz_hkeypath_t &kp) {
    ei_encode_list_header(buf, i, kp.len);
    // A namespace is written only where it changes on the way from the root, but rows are written
    // leaf first, so the marks need a pass of their own in the opposite direction. In six_rows row
    // 5 is marked for 77, rows 4 and 2 inherit it, and row 0 is marked for 88.
    uint32_t last = 0;
    // One mark per row, so kp.len must not exceed MAXDEPTH.
    bool marks[MAXDEPTH];
    for (int r = kp.len - 1; r >= 0; --r) {
        const auto &v = kp.v[r][0];
        marks[r] = v.type == C_XMLTAG && v.val.xmltag.ns && v.val.xmltag.ns != last;
        if (marks[r]) last = v.val.xmltag.ns;
    }
    for (int r = 0; r < kp.len; ++r) {
        const quorz_value_t *row = kp.v[r];
        if (row[0].type == C_XMLTAG) {
            if (marks[r]) {
                // A marked tag becomes the improper list [Ns|Tag]: a header for one element, the
                // namespace, and then the tag written below as the tail, with no empty list after
                // it. The path of six_rows comes out as [[88|1004], {<<"eth0">>}, 1003,
                // {<<"www">>, 8080}, 1002, [77|1001]].
                ei_encode_list_header(buf, i, 1);
                ei_encode_ulong(buf, i, row[0].val.xmltag.ns);
            }
            ei_encode_ulong(buf, i, row[0].val.xmltag.tag);
            continue;
        }
        // Counts the key values up to the terminator; a row with MAXKEYLEN values has none, hence
        // the bound.
        int k = 0;
        while (k < MAXKEYLEN && row[k].type != C_NOEXISTS) ++k;
        ei_encode_tuple_header(buf, i, k);
        for (int j = 0; j < k; ++j) {
            // Only the two value types that six_rows uses are told apart; a row with another type
            // would be written as an int32.
            if (row[j].type == C_BUF) {
                ei_encode_binary(buf, i, row[j].val.buf.ptr, row[j].val.buf.size);
            } else {
                ei_encode_long(buf, i, row[j].val.i32);
            }
        }
    }
    ei_encode_empty_list(buf, i);
}

bool ei_decode_keypath(const char *buf, int *i, quorz_hkeypath_t &kp) {
    int n;
    // The length is checked before a row is touched, since it comes from the frame and indexes
    // kp.v.
    if (ei_decode_list_header(buf, i, &n) < 0 || n > MAXDEPTH) return false;
    // First row still waiting for its namespace. Rows arrive leaf first, so a bare tag learns its
    // namespace from the next marked row towards the root: [88|1004] settles row 0 and moves this
    // to 1, then [77|1001] at row 5 fills the tags in rows 1 to 5.
    int from = 0;
    for (int r = 0; r < n; ++r) {
        int type, size;
        ei_get_type(buf, i, &type, &size);
        quorz_value_t *row = kp.v[r];
        if (type == ERL_LIST_EXT) {
            int one;
            unsigned long ns, t;
            ei_decode_list_header(buf, i, &one);
            ei_decode_ulong(buf, i, &ns);
            ei_decode_ulong(buf, i, &t);
            row[0].type = C_XMLTAG;
            row[0].val.xmltag.tag = static_cast<uint32_t>(t);
            row[1].type = C_NOEXISTS;
            // Key rows lie in the same range and are passed over by the type test, as their union
            // holds key data and not a tag.
            for (int q = from; q <= r; ++q)
                if (kp.v[q][0].type == C_XMLTAG)
                    kp.v[q][0].val.xmltag.ns = static_cast<uint32_t>(ns);
            from = r + 1;
        } else if (type == ERL_SMALL_TUPLE_EXT) {
            int k;
            ei_decode_tuple_header(buf, i, &k);
            for (int j = 0; j < k; ++j) {
                // Reuses type and size, which is fine here because the branch for the row has
                // already been chosen.
                ei_get_type(buf, i, &type, &size);
                if (type == ERL_BINARY_EXT) {
                    row[j].type = C_BUF;
                    row[j].val.buf.size = static_cast<uint32_t>(size);
                    // Points into the frame, past the type byte and the four length bytes of the
                    // binary; nothing is copied, so the frame has to outlive the row.
                    row[j].val.buf.ptr = (unsigned char *)(buf + *i + 5);
                    ei_skip_term(buf, i);
                } else {
                    long x;
                    ei_decode_long(buf, i, &x);
                    row[j].type = C_INT32;
                    row[j].val.i32 = static_cast<int32_t>(x);
                }
            }
            // A full row has no room for a terminator, which matches the bound used when encoding.
            if (k < MAXKEYLEN) row[k].type = C_NOEXISTS;
        } else {
            unsigned long t;
            ei_decode_ulong(buf, i, &t);
            row[0].type = C_XMLTAG;
            // The namespace 0 is provisional and is replaced when a marked row follows.
            row[0].val.xmltag = {static_cast<uint32_t>(t), 0};
            row[1].type = C_NOEXISTS;
        }
    }
    ei_decode_list_header(buf, i, &n);  // the tail
    kp.len = n;
    return true;
}

// Target of ei_decode_request. It owns nothing: the key buffers in kp point into the decoded
// frame.
struct Request {
    long op;
    long th;
    // Receives the integer after the atom, 102 in this benchmark; the atom's text is decoded into
    // a local buffer and not kept.
    long callpoint;
    quorz_hkeypath_t kp;
};

// Writes {28, 12345, callpoint_interfaces, 102, Keypath}. BM_Request_Quorz spells out the same
// five elements, so a change here has to be made there too.
void ei_request(char *buf, int *i, const quorz_hkeypath_t &kp) {
    ei_encode_version(buf, i);
    ei_encode_tuple_header(buf, i, 5);
    ei_encode_long(buf, i, 28);
    ei_encode_long(buf, i, 12345);
    ei_encode_atom(buf, i, "callpoint_interfaces");
    ei_encode_long(buf, i, 102);
    ei_keypath(buf, i, kp);
}

// Reads the elements strictly in the order ei_request writes them, because each call moves i past
// one term. The result reports whether the keypath was accepted.
bool ei_decode_request(const char *buf, Request &r) {
    int i = 0, v, arity;
    char atom[MAXATOMLEN];
    ei_decode_version(buf, &i, &v);
    ei_decode_tuple_header(buf, &i, &arity);
    ei_decode_long(buf, &i, &r.op);
    ei_decode_long(buf, &i, &r.th);
    ei_decode_atom(buf, &i, atom);
    ei_decode_long(buf, &i, &r.callpoint);
    return ei_decode_keypath(buf, &i, r.kp);
}

// Alternates two kinds of value so that both branches of the coders run: even entries are 8-byte
// strings, odd ones integers, such as 3000 for entry 3. The strings are literals, so the records
// need no freeing.
std::vector<quorz_tag_value_t> tag_values() {
    std::vector<quorz_tag_value_t> tvs(200);
    for (int k = 0; k < 200; ++k) {
        tvs[k].tag = {static_cast<uint32_t>(5000 + k), 99};
        if (k % 2) {
            tvs[k].v.type = C_INT32;
            tvs[k].v.val.i32 = k * 1000;
        } else {
            tvs[k].v.type = C_BUF;
            tvs[k].v.val.buf = {8, (unsigned char *)"value-ab"};
        }
    }
    return tvs;
}

// Writes a list of {[Ns|Tag], Value}. Unlike a keypath, each element repeats its namespace.
void ei_tag_values(char *buf, int *i, const std::vector<quorz_tag_value_t> &tvs) {
    ei_encode_version(buf, i);
    ei_encode_list_header(buf, i, static_cast<int>(tvs.size()));
    for (const auto &tv : tvs) {
        ei_encode_tuple_header(buf, i, 2);
        ei_encode_list_header(buf, i, 1);
        // The cast sends hashes from 2^31 up as negative numbers, for example 0xFFFFFFFF as -1;
        // the cast to uint32_t in ei_decode_tag_values restores them.
        ei_encode_long(buf, i, static_cast<int32_t>(tv.tag.ns));
        ei_encode_long(buf, i, static_cast<int32_t>(tv.tag.tag));
        if (tv.v.type == C_INT32) {
            ei_encode_long(buf, i, tv.v.val.i32);
        } else {
            ei_encode_binary(buf, i, tv.v.val.buf.ptr, tv.v.val.buf.size);
        }
    }
    ei_encode_empty_list(buf, i);
}

// Fills at most cap records but returns the length of the list, so a result above cap tells that
// some elements were not stored.
int ei_decode_tag_values(const char *buf, quorz_tag_value_t *out, int cap) {
    int i = 0, v, n, arity, one, type, size;
    ei_decode_version(buf, &i, &v);
    ei_decode_list_header(buf, &i, &n);
    for (int k = 0; k < n && k < cap; ++k) {
        long ns, tag;
        ei_decode_tuple_header(buf, &i, &arity);
        ei_decode_list_header(buf, &i, &one);
        ei_decode_long(buf, &i, &ns);
        ei_decode_long(buf, &i, &tag);
        out[k].tag = {static_cast<uint32_t>(tag), static_cast<uint32_t>(ns)};
        ei_get_type(buf, &i, &type, &size);
        if (type == ERL_BINARY_EXT) {
            out[k].v.type = C_BUF;
            out[k].v.val.buf.size = static_cast<uint32_t>(size);
            // Again a pointer into the frame, valid only until the caller frees it.
            out[k].v.val.buf.ptr = (unsigned char *)(buf + i + 5);
            ei_skip_term(buf, &i);
        } else {
            long x;
            ei_decode_long(buf, &i, &x);
            out[k].v.type = C_INT32;
            out[k].v.val.i32 = static_cast<int32_t>(x);
        }
    }
    return n;
}

// The bytes a frame arrives in: the reader allocates one buffer per frame.
char *frame_copy(const char *bytes, std::size_t n) {
    // The caller owns the copy and releases it with std::free once the decoded record is no longer
    // read.
    char *copy = static_cast<char *>(std::malloc(n));
    std::memcpy(copy, bytes, n);
    return copy;
}

// ---- (a) keypath ----

void BM_Keypath_Ei(benchmark::State &state) {
    quorz_hkeypath_t kp = six_rows(), out;
    // The ei_encode calls do not check for room, so the buffer must be large enough beforehand.
    // The term of six_rows takes 67 bytes.
    char buf[1024];
    for (auto _ : state) {
        int i = 0;
        ei_encode_version(buf, &i);
        ei_keypath(buf, &i, kp);
        char *frame = frame_copy(buf, static_cast<std::size_t>(i));
        int j = 0, v;
        ei_decode_version(frame, &j, &v);
        ei_decode_keypath(frame, &j, out);
        benchmark::DoNotOptimize(out.len);
        std::free(frame);
    }
}

void BM_Keypath_Quorz(benchmark::State &state) {
    quorz_hkeypath_t kp = six_rows(), out;
    for (auto _ : state) {
        // Encoder and Tree live inside the loop so that setting them up and tearing them down is
        // timed, as malloc and free are on the ei side.
        Encoder enc;
        enc.version();
        quorz_hkeypath_to_term(enc, &kp);
        Tree tree;
        tree.decode_copy(enc.bytes());
        quorz_term_to_hkeypath(tree.root(), &out);
        benchmark::DoNotOptimize(out.len);
    }
}

// ---- (b) a data-provider request carrying the keypath ----

void BM_Request_Ei(benchmark::State &state) {
    quorz_hkeypath_t kp = six_rows();
    Request r;
    char buf[1024];
    for (auto _ : state) {
        int i = 0;
        ei_request(buf, &i, kp);
        char *frame = frame_copy(buf, static_cast<std::size_t>(i));
        ei_decode_request(frame, r);
        benchmark::DoNotOptimize(r.kp.len);
        std::free(frame);
    }
}

void BM_Request_Quorz(benchmark::State &state) {
    quorz_hkeypath_t kp = six_rows(), out;
    for (auto _ : state) {
        Encoder enc;
        enc.version();
        enc.tuple_header(5);
        enc.int64(28);
        enc.int64(12345);
        enc.atom("callpoint_interfaces");
        enc.int64(102);
        quorz_hkeypath_to_term(enc, &kp);
        Tree tree;
        tree.decode_copy(enc.bytes());
        const Term &t = tree.root();
        int64_t op = 0, th = 0, cb = 0;
        t[0].as_i64(op);
        t[1].as_i64(th);
        t[3].as_i64(cb);
        quorz_term_to_hkeypath(t[4], &out);
        // Adding up the fields keeps each of them in use, so the compiler cannot drop their
        // decoding; for the atom its size is enough.
        benchmark::DoNotOptimize(out.len + op + th + cb + t[2].size);
    }
}

// ---- (c) 200 tag/value elements ----

void BM_TagValues_Ei(benchmark::State &state) {
    auto tvs = tag_values();
    std::vector<quorz_tag_value_t> out(200);
    // About 4600 bytes are needed: 27 for each string element, 19 for each integer one, and a few
    // for the version and the list itself.
    std::vector<char> buf(16384);
    for (auto _ : state) {
        int i = 0;
        ei_tag_values(buf.data(), &i, tvs);
        char *frame = frame_copy(buf.data(), static_cast<std::size_t>(i));
        benchmark::DoNotOptimize(ei_decode_tag_values(frame, out.data(), 200));
        std::free(frame);
    }
}

void BM_TagValues_Quorz(benchmark::State &state) {
    auto tvs = tag_values();
    std::vector<quorz_tag_value_t> out(200);
    for (auto _ : state) {
        Encoder enc;
        enc.version();
        quorz_tag_values_to_term(enc, tvs.data(), 200, false);
        Tree tree;
        tree.decode_copy(enc.bytes());
        benchmark::DoNotOptimize(quorz_term_to_tag_values(tree.root(), out.data(), 200));
    }
}

// ---- (d) decoding alone: frames as the daemon writes them ----
//
// The floor copies the frame and walks it with ei_skip_term (every term
// checked, nothing built); the library copies it and decodes it into a
// tree. Ratios show what building the tree costs over checking the bytes.

// {28, Ref, Did, Th, cp, 1, 102, [], 1, 0, [[{<<"eth0">>}, [1|2]]]}: a
// get_elem request.
std::vector<char> request_frame() {
    ei_x_buff x;
    ei_x_new_with_version(&x);
    ei_x_encode_tuple_header(&x, 11);
    for (long v : {28L, 1L, 5L, 0L}) ei_x_encode_long(&x, v);
    ei_x_encode_atom(&x, "cp");
    for (long v : {1L, 102L}) ei_x_encode_long(&x, v);
    ei_x_encode_empty_list(&x);
    for (long v : {1L, 0L}) ei_x_encode_long(&x, v);
    // The outer list has one element, which is itself a list of two: the key tuple and the
    // improper list [1|2]. The 2 written as its tail ends that pair, so the two empty lists
    // further down close the inner and the outer list.
    ei_x_encode_list_header(&x, 1);
    ei_x_encode_list_header(&x, 2);
    ei_x_encode_tuple_header(&x, 1);
    ei_x_encode_binary(&x, "eth0", 4);
    ei_x_encode_list_header(&x, 1);
    ei_x_encode_long(&x, 1);
    ei_x_encode_long(&x, 2);
    ei_x_encode_empty_list(&x);
    ei_x_encode_empty_list(&x);
    // The bytes are copied out before ei_x_free releases the buffer.
    std::vector<char> out(x.buff, x.buff + x.index);
    ei_x_free(&x);
    return out;
}

// A reply of n entries {Key, [Ns|Tag], Value, Flags}: atoms, binaries,
// integers of every width and nested lists, the mix of a large get_values or
// iteration reply.
std::vector<char> reply_frame(int n) {
    ei_x_buff x;
    ei_x_new_with_version(&x);
    ei_x_encode_list_header(&x, n);
    for (int k = 0; k < n; ++k) {
        ei_x_encode_tuple_header(&x, 4);
        ei_x_encode_atom(&x, k % 3 ? "interface" : "name");
        ei_x_encode_list_header(&x, 1);
        ei_x_encode_long(&x, 0x1234567);
        ei_x_encode_long(&x, 5000 + k);
        if (k % 2) {
            ei_x_encode_binary(&x, "GigabitEthernet0/0/1", 20);
        } else {
            // Entry 2 gets 200000 and entry 4 just 4, so that values in the one-byte and the
            // four-byte integer format both occur.
            ei_x_encode_longlong(&x, k % 4 ? 100000L * k : k);
        }
        ei_x_encode_list_header(&x, 2);
        ei_x_encode_atom(&x, "true");
        // The mask keeps the number within 0 to 255, the range of the one-byte integer format.
        ei_x_encode_long(&x, k & 0xFF);
        ei_x_encode_empty_list(&x);
    }
    ei_x_encode_empty_list(&x);
    std::vector<char> out(x.buff, x.buff + x.index);
    ei_x_free(&x);
    return out;
}

void decode_ei(benchmark::State &state, const std::vector<char> &bytes) {
    for (auto _ : state) {
        char *frame = frame_copy(bytes.data(), bytes.size());
        int i = 0, v;
        // ei_skip_term expects to start at a term, so the version byte has to be consumed first.
        ei_decode_version(frame, &i, &v);
        benchmark::DoNotOptimize(ei_skip_term(frame, &i));
        std::free(frame);
    }
}

void decode_quorz(benchmark::State &state, const std::vector<char> &bytes) {
    // The view borrows the caller's bytes, which stay alive for the whole call even when the
    // argument is a temporary.
    std::span<const uint8_t> view(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    for (auto _ : state) {
        Tree tree;
        benchmark::DoNotOptimize(tree.decode_copy(view));
        benchmark::DoNotOptimize(tree.root().size);
    }
}

void BM_DecodeRequest_Ei(benchmark::State &state) {
    // The frame is an argument and thus finished before the timed loop starts; the same holds for
    // the three benchmarks below.
    decode_ei(state, request_frame());
}
void BM_DecodeRequest_Quorz(benchmark::State &state) {
    decode_quorz(state, request_frame());
}
void BM_DecodeReply1000_Ei(benchmark::State &state) {
    decode_ei(state, reply_frame(1000));
}
void BM_DecodeReply1000_Quorz(benchmark::State &state) {
    decode_quorz(state, reply_frame(1000));
}

BENCHMARK(BM_Keypath_Ei);
BENCHMARK(BM_Keypath_Quorz);
BENCHMARK(BM_Request_Ei);
BENCHMARK(BM_Request_Quorz);
BENCHMARK(BM_TagValues_Ei);
BENCHMARK(BM_TagValues_Quorz);
BENCHMARK(BM_DecodeRequest_Ei);
BENCHMARK(BM_DecodeRequest_Quorz);
BENCHMARK(BM_DecodeReply1000_Ei);
BENCHMARK(BM_DecodeReply1000_Quorz);

}  // namespace

BENCHMARK_MAIN();
