// Text conversion of the common types beside the C library (or a plain loop)
// doing the same work: each Floor benchmark is the baseline of the Quorz one
// above it. On a busy machine compare medians of interleaved repetitions:
//   type_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//              --benchmark_report_aggregates_only=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <quorz/core.h>
#include <quorz/type.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "type/type_internal.h"

namespace {

// Texts cycled through so that branch prediction sees varied input.
const char *const kInt32[] = {"-123456789", "42", "2147483647", "-7", "1000000"};
// The first text is 2^64 - 1, the largest value strtoull can return. Several floors step through
// their table with a literal 5, so this table, kInt32, kDecimal and kDateTime must keep exactly
// five entries.
const char *const kUint64[] = {"18446744073709551615", "0", "1234567890123", "77", "9999999999"};
// No text has more than two fraction digits, so the "%.2f" of the print floor loses none of them.
const char *const kDecimal[] = {"-12345.67", "0.5", "99999999.99", "1.2", "-0.01"};
const char *const kIpv4[] = {"192.168.1.1", "10.0.0.254", "255.255.255.255", "1.2.3.4",
                             "172.16.32.64"};
// Mixes compressed, uncompressed and IPv4-mapped notation, which take different paths through a
// parser.
const char *const kIpv6[] = {"2001:db8::ff00:42:8329", "::1", "fe80::1:2:3:4",
                             "2001:db8:85a3:0:0:8a2e:370:7334", "::ffff:10.0.0.1"};
const char *const kDateTime[] = {"2024-02-29T23:59:60.123456+05:30", "1970-01-01T00:00:00Z",
                                 "2038-01-19T03:14:07-08:00", "1999-12-31T23:59:59.5Z",
                                 "2001-09-09T01:46:40+00:00"};

// The static makes quorz_init run once, before the first lookup, whichever benchmark a filter lets
// run first.
quorz_type *type(const char *name) {
    static bool ready = [] {
        quorz_init("type_bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        return true;
    }();
    (void)ready;
    return quorz_find_type(name);
}

// Assembles a type by hand from the library's decimal64 functions instead of finding it by name.
// Both objects are static because the benchmarks keep a pointer to t, and t points to info through
// opaque.
quorz_type *decimal64_type() {
    static quorz_decimal64_type info{2, nullptr, 0};
    static quorz_type t = [] {
        // Zeroes the members that are not set below.
        quorz_type x{};
        x.text_to_value = quorz_decimal64_text_to_value;
        x.value_to_text = quorz_decimal64_value_to_text;
        x.validate = quorz_decimal64_validate;
        x.opaque = &info;
        return x;
    }();
    return &t;
}

// Times quorz_str2val over a table of texts. The value is overwritten in each pass without being
// freed, so this suits only types whose values hold no allocated memory; Base64_Parse has its own
// loop for that reason.
template <std::size_t N>
void parse(benchmark::State &state, quorz_type *t, const char *const (&texts)[N]) {
    std::size_t i = 0;
    quorz_value_t v;
    for (auto _ : state) {
        int rv = quorz_str2val(t, texts[i], &v);
        benchmark::DoNotOptimize(rv);
        benchmark::DoNotOptimize(v);
        // Wraps with a comparison, so no division is added to the measured work: with five texts i
        // runs 0, 1, 2, 3, 4, 0.
        i = i + 1 == N ? 0 : i + 1;
    }
}

// Times quorz_val2str alone. The texts are converted to values before the loop, and the values are
// released only after it, since each one is printed many times.
template <std::size_t N>
void print(benchmark::State &state, quorz_type *t, const char *const (&texts)[N]) {
    std::vector<quorz_value_t> values(N);
    for (std::size_t k = 0; k < N; ++k) quorz_str2val(t, texts[k], &values[k]);
    char buf[128];
    std::size_t i = 0;
    for (auto _ : state) {
        int n = quorz_val2str(t, &values[i], buf, sizeof buf);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        i = i + 1 == N ? 0 : i + 1;
    }
    for (auto &v : values) quorz_free_value(&v);
}

void Int32_Parse(benchmark::State &s) {
    parse(s, type("int32"), kInt32);
}
void Int32_ParseFloor(benchmark::State &s) {
    std::size_t i = 0;
    for (auto _ : s) {
        char *end;
        // Converts to long long and makes no 32-bit range check, so it is a lower bound for the
        // int32 type. Passing end to DoNotOptimize keeps the end position part of the work.
        long long n = std::strtoll(kInt32[i], &end, 10);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(end);
        i = (i + 1) % 5;
    }
}
void Int32_Print(benchmark::State &s) {
    print(s, type("int32"), kInt32);
}
void Int32_PrintFloor(benchmark::State &s) {
    int values[5];
    // Converted ahead of the loop, as in print, so that only the formatting is timed.
    for (int k = 0; k < 5; ++k) values[k] = std::atoi(kInt32[k]);
    char buf[128];
    std::size_t i = 0;
    for (auto _ : s) {
        int n = std::snprintf(buf, sizeof buf, "%d", values[i]);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        i = (i + 1) % 5;
    }
}

void Uint64_Parse(benchmark::State &s) {
    parse(s, type("uint64"), kUint64);
}
void Uint64_ParseFloor(benchmark::State &s) {
    std::size_t i = 0;
    for (auto _ : s) {
        char *end;
        unsigned long long n = std::strtoull(kUint64[i], &end, 10);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(end);
        i = (i + 1) % 5;
    }
}
void Uint64_Print(benchmark::State &s) {
    print(s, type("uint64"), kUint64);
}
void Uint64_PrintFloor(benchmark::State &s) {
    unsigned long long values[5];
    for (int k = 0; k < 5; ++k) values[k] = std::strtoull(kUint64[k], nullptr, 10);
    char buf[128];
    std::size_t i = 0;
    for (auto _ : s) {
        int n = std::snprintf(buf, sizeof buf, "%llu", values[i]);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        i = (i + 1) % 5;
    }
}

void Decimal64_Parse(benchmark::State &s) {
    parse(s, decimal64_type(), kDecimal);
}
void Decimal64_ParseFloor(benchmark::State &s) {
    std::size_t i = 0;
    for (auto _ : s) {
        char *end;
        // Produces a binary double, which holds a text such as "-0.01" only approximately.
        double d = std::strtod(kDecimal[i], &end);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(end);
        i = (i + 1) % 5;
    }
}
void Decimal64_Print(benchmark::State &s) {
    print(s, decimal64_type(), kDecimal);
}
void Decimal64_PrintFloor(benchmark::State &s) {
    double values[5];
    for (int k = 0; k < 5; ++k) values[k] = std::strtod(kDecimal[k], nullptr);
    char buf[128];
    std::size_t i = 0;
    for (auto _ : s) {
        // Prints a fixed two digits, so "0.5" comes back as "0.50".
        int n = std::snprintf(buf, sizeof buf, "%.2f", values[i]);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        i = (i + 1) % 5;
    }
}

// Family is a template argument, so the address family is a constant in the loop and N is deduced
// from the table.
template <int Family, std::size_t N>
void addr_parse_floor(benchmark::State &s, const char *const (&texts)[N]) {
    // Sixteen bytes hold either family: inet_pton writes 4 for AF_INET and 16 for AF_INET6.
    unsigned char addr[16];
    std::size_t i = 0;
    for (auto _ : s) {
        int rv = inet_pton(Family, texts[i], addr);
        benchmark::DoNotOptimize(rv);
        benchmark::DoNotOptimize(addr);
        i = i + 1 == N ? 0 : i + 1;
    }
}
template <int Family, std::size_t N>
void addr_print_floor(benchmark::State &s, const char *const (&texts)[N]) {
    unsigned char addrs[N][16];
    // Binary addresses are prepared first, one 16-byte slot each, of which IPv4 uses the first
    // four bytes.
    for (std::size_t k = 0; k < N; ++k) inet_pton(Family, texts[k], addrs[k]);
    char buf[128];
    std::size_t i = 0;
    for (auto _ : s) {
        const char *p = inet_ntop(Family, addrs[i], buf, sizeof buf);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(buf);
        i = i + 1 == N ? 0 : i + 1;
    }
}

void IPv4_Parse(benchmark::State &s) {
    parse(s, type("inetAddressIPv4"), kIpv4);
}
void IPv4_ParseFloor(benchmark::State &s) {
    addr_parse_floor<AF_INET>(s, kIpv4);
}
void IPv4_Print(benchmark::State &s) {
    print(s, type("inetAddressIPv4"), kIpv4);
}
void IPv4_PrintFloor(benchmark::State &s) {
    addr_print_floor<AF_INET>(s, kIpv4);
}
void IPv6_Parse(benchmark::State &s) {
    parse(s, type("inetAddressIPv6"), kIpv6);
}
void IPv6_ParseFloor(benchmark::State &s) {
    addr_parse_floor<AF_INET6>(s, kIpv6);
}
void IPv6_Print(benchmark::State &s) {
    print(s, type("inetAddressIPv6"), kIpv6);
}
void IPv6_PrintFloor(benchmark::State &s) {
    addr_print_floor<AF_INET6>(s, kIpv6);
}

void DateTime_Parse(benchmark::State &s) {
    parse(s, type("dateTime"), kDateTime);
}
void DateTime_ParseFloor(benchmark::State &s) {
    std::size_t i = 0;
    for (auto _ : s) {
        int y, mo, d, h, mi, sec;
        // Reads six numbers and stops after the seconds. In "2024-02-29T23:59:60.123456+05:30" the
        // part from ".123456" on is left unread, so this floor does less than the library's
        // parser.
        int n = std::sscanf(kDateTime[i], "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(y);
        i = (i + 1) % 5;
    }
}
void DateTime_Print(benchmark::State &s) {
    print(s, type("dateTime"), kDateTime);
}
void DateTime_PrintFloor(benchmark::State &s) {
    char buf[128];
    // Prints the first text of kDateTime in each pass instead of cycling; the plus sign of the
    // offset is part of the format string.
    int fields[] = {2024, 2, 29, 23, 59, 60, 123456, 5, 30};
    for (auto _ : s) {
        int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d+%02d:%02d",
                              fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                              fields[6], fields[7], fields[8]);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}

// A plain Base64 loop: the floor for both directions.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes n bytes and returns the length without the closing NUL. The caller must provide four
// characters for each started group of three bytes, plus one for the NUL; for n = 0 only the NUL
// is written.
std::size_t plain_encode(const unsigned char *p, std::size_t n, char *out) {
    std::size_t o = 0, i = 0;
    for (; i + 3 <= n; i += 3) {
        // Joins three bytes into 24 bits and cuts them into four indexes of 6 bits, highest first:
        // "Man" becomes "TWFu".
        uint32_t x = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out[o++] = kB64[x >> 18];
        out[o++] = kB64[(x >> 12) & 63];
        out[o++] = kB64[(x >> 6) & 63];
        out[o++] = kB64[x & 63];
    }
    // One or two bytes are left over, and the missing ones count as zero bits. "M" gives "TQ=="
    // and "Ma" gives "TWE=", so the last character is '=' in both cases and the third only when a
    // single byte remains.
    if (n - i) {
        uint32_t x = uint32_t(p[i]) << 16 | (n - i == 2 ? uint32_t(p[i + 1]) << 8 : 0);
        out[o++] = kB64[x >> 18];
        out[o++] = kB64[(x >> 12) & 63];
        out[o++] = n - i == 2 ? kB64[(x >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    return o;
}

// Decodes up to the first '=' or the end and returns the number of bytes written. Characters
// outside the alphabet, such as line breaks, are skipped without an error.
std::size_t plain_decode(const char *s, std::size_t n, unsigned char *out) {
    // Explicitly signed because plain char may be unsigned, and then the -1 for "not in the
    // alphabet" would fail the test x < 0.
    static signed char table[256];
    static bool ready = [] {
        std::memset(table, -1, sizeof table);
        for (int k = 0; k < 64; ++k)
            table[static_cast<unsigned char>(kB64[k])] = static_cast<signed char>(k);
        return true;
    }();
    (void)ready;
    // Collects 6 bits per character and emits a byte once 8 are there. For "TW" the values 19 and
    // 22 give 19 * 64 + 22 = 1238 with 12 bits; shifted right by 4 that is 77, 'M', and 4 bits
    // wait for the next character. Older bits stay in acc but are cut off by the cast or shifted
    // out at the top.
    uint32_t acc = 0;
    int bits = 0;
    std::size_t o = 0;
    for (std::size_t i = 0; i < n && s[i] != '='; ++i) {
        int x = table[static_cast<unsigned char>(s[i])];
        if (x < 0) continue;
        acc = acc << 6 | static_cast<uint32_t>(x);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<unsigned char>(acc >> bits);
        }
    }
    // Bits still waiting, fewer than 8, are padding and are dropped.
    return o;
}

// Shared by the Base64 benchmarks and not const, because the buf.ptr that Base64_Print sets takes
// a pointer to mutable bytes.
std::vector<unsigned char> &b64_bytes() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(1024);
        // Starts 7, 138, 13; as 131 is odd, each run of 256 bytes contains all byte values once.
        for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>(k * 131 + 7);
        return b;
    }();
    return bytes;
}

std::string &b64_text() {
    static std::string text = [] {
        // Room for the text and its NUL: 4 * 1026 / 3 + 1 = 1369. The resize then cuts it to the
        // 1368 characters that plain_encode reports.
        std::string t(4 * (b64_bytes().size() + 2) / 3 + 1, '\0');
        t.resize(plain_encode(b64_bytes().data(), b64_bytes().size(), t.data()));
        return t;
    }();
    return text;
}

void Base64_Parse(benchmark::State &s) {
    quorz_type *t = type("binary");
    for (auto _ : s) {
        quorz_value_t v;
        int rv = quorz_str2val(t, b64_text().c_str(), &v);
        benchmark::DoNotOptimize(rv);
        // A decoded binary carries a buffer, so it is released in each pass, which makes the
        // release part of the measured time.
        quorz_free_value(&v);
    }
    // All four Base64 benchmarks count the 1024 binary bytes and not the 1368 characters, so their
    // throughputs can be compared directly.
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * b64_bytes().size()));
}
void Base64_ParseFloor(benchmark::State &s) {
    for (auto _ : s) {
        // Allocates and frees inside the loop to match the per-pass buffer handling in
        // Base64_Parse.
        auto *out = static_cast<unsigned char *>(std::malloc(b64_bytes().size() + 1));
        std::size_t n = plain_decode(b64_text().data(), b64_text().size(), out);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * b64_bytes().size()));
}
void Base64_Print(benchmark::State &s) {
    quorz_type *t = type("binary");
    quorz_value_t v{};
    v.type = C_BINARY;
    v.val.buf.size = static_cast<uint32_t>(b64_bytes().size());
    // Only borrows the shared bytes, so this value must not be passed to quorz_free_value.
    v.val.buf.ptr = b64_bytes().data();
    // Sized for the full text and its NUL, 1369 characters, and allocated once so that only the
    // encoding is timed.
    std::string buf(b64_text().size() + 1, '\0');
    for (auto _ : s) {
        int n = quorz_val2str(t, &v, buf.data(), static_cast<int>(buf.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf.data());
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * b64_bytes().size()));
}
void Base64_PrintFloor(benchmark::State &s) {
    // plain_encode is given no size, so the extra character for the NUL is needed here.
    std::string buf(b64_text().size() + 1, '\0');
    for (auto _ : s) {
        std::size_t n = plain_encode(b64_bytes().data(), b64_bytes().size(), buf.data());
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf.data());
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * b64_bytes().size()));
}

}  // namespace

// Each floor is registered right after its library benchmark, which puts the pair on neighbouring
// lines of the report.
BENCHMARK(Int32_Parse);
BENCHMARK(Int32_ParseFloor);
BENCHMARK(Int32_Print);
BENCHMARK(Int32_PrintFloor);
BENCHMARK(Uint64_Parse);
BENCHMARK(Uint64_ParseFloor);
BENCHMARK(Uint64_Print);
BENCHMARK(Uint64_PrintFloor);
BENCHMARK(Decimal64_Parse);
BENCHMARK(Decimal64_ParseFloor);
BENCHMARK(Decimal64_Print);
BENCHMARK(Decimal64_PrintFloor);
BENCHMARK(IPv4_Parse);
BENCHMARK(IPv4_ParseFloor);
BENCHMARK(IPv4_Print);
BENCHMARK(IPv4_PrintFloor);
BENCHMARK(IPv6_Parse);
BENCHMARK(IPv6_ParseFloor);
BENCHMARK(IPv6_Print);
BENCHMARK(IPv6_PrintFloor);
BENCHMARK(DateTime_Parse);
BENCHMARK(DateTime_ParseFloor);
BENCHMARK(DateTime_Print);
BENCHMARK(DateTime_PrintFloor);
BENCHMARK(Base64_Parse);
BENCHMARK(Base64_ParseFloor);
BENCHMARK(Base64_Print);
BENCHMARK(Base64_PrintFloor);

BENCHMARK_MAIN();
