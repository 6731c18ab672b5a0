// Binary encodings of byte strings: hexBinary, hex lists (hex-list and
// hexString), octet lists and Base64.
#include <climits>

#include "base/alloc.h"
#include "type/builtin.h"
#include "type/text.h"

namespace quorz::type {
namespace {

// Turns byte strings into text and back in several notations. Most parsers allocate a buffer from
// an upper bound on the text length, fill a local value, then set the true size and copy it to the
// caller's value only on success, so each failure after allocation must free the local one. The
// printers first check the value's kind, then write through a Sink whose finish() gives the
// result. The two hex list types share one parser and one printer and differ only in the kind they
// pass.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a buf payload of the given kind; false for other kinds.
bool bytes_of(const quorz_value_t *v, uint32_t kind, const unsigned char *&p, std::size_t &n) {
    // A null pointer is accepted only with size 0, so the printers' loops never read through it.
    if (v->type != kind || (!v->val.buf.ptr && v->val.buf.size)) return false;
    p = v->val.buf.ptr;
    n = v->val.buf.size;
    return true;
}

// Pairs of hex digits separated by ":"; each pair is followed by ":" or the end.
int hex_list_t2v(const char *text, std::size_t len, quorz_value_t *v, uint32_t kind) {
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s)) return 0;
    quorz_value_t out;
    // Half the text length is enough, as k pairs take at least 3k-1 characters. For "ab" the
    // request is 1 and the closing zero goes to index 1, so this counts on make_buf leaving a byte
    // past the requested size.
    if (!make_buf(&out, kind, nullptr, s.size() / 2)) return 0;
    std::size_t n = 0, pos = 0;
    while (pos < s.size()) {
        // A lone last digit yields -1 here, so the second digit is never read past the end.
        int hi = pos + 1 < s.size() ? hex_value(s[pos]) : -1;
        int lo = hi >= 0 ? hex_value(s[pos + 1]) : -1;
        if (lo < 0) {
            quorz_free_value(&out);
            return 0;
        }
        out.val.buf.ptr[n++] = static_cast<unsigned char>(hi << 4 | lo);
        pos += 2;
        if (pos < s.size()) {
            if (s[pos] != ':') {
                quorz_free_value(&out);
                return 0;
            }
            // The loop may end right after a separator, so "ab:" is accepted as one byte.
            ++pos;
        }
    }
    out.val.buf.ptr[n] = 0;
    // Replaces the estimate with the count really written: "ab:cd:ef" reserves 4 bytes but holds
    // 3.
    out.val.buf.size = static_cast<uint32_t>(n);
    *v = out;
    return 1;
}

int hex_list_v2t(const quorz_value_t *v, uint32_t kind, char *buf, std::size_t size) {
    const unsigned char *p;
    std::size_t n;
    if (!bytes_of(v, kind, p, n)) return -1;
    static constexpr char kDigits[] = "0123456789abcdef";
    Sink out(buf, size);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out.put(':');
        out.put(kDigits[p[i] >> 4]);
        out.put(kDigits[p[i] & 15]);
    }
    return out.finish();
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet value of each byte, -1 outside the alphabet.
struct B64Table {
    signed char v[256];
    constexpr B64Table() : v() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        // Inverts the alphabet, so 'A' maps to 0 and '/' to 63.
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kB64[i])] = static_cast<signed char>(i);
    }
};
constexpr B64Table kB64Values;

int b64_value(char c) {
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    return kB64Values.v[static_cast<unsigned char>(c)];
}

}  // namespace

// Pairs of hex digits without separators; an odd last digit is ignored.
QUORZ_T2V_(hex_binary) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s)) return 0;
    std::size_t n = s.size() / 2;
    // Checks all digits before allocating, so the loop below needs no failure path and can fill v
    // directly. The ignored odd digit must still be hex: "abc" gives the byte 0xab, "abx" fails.
    for (char c : s)
        if (hex_value(c) < 0) return 0;
    if (!make_buf(v, C_BINARY, nullptr, n)) return 0;
    for (std::size_t i = 0; i < n; ++i)
        v->val.buf.ptr[i] =
            static_cast<unsigned char>(hex_value(s[2 * i]) << 4 | hex_value(s[2 * i + 1]));
    return 1;
}

QUORZ_V2T_(hex_binary) {
    (void)self, (void)ctx, (void)strp;
    const unsigned char *p;
    std::size_t n;
    if (!bytes_of(v, C_BINARY, p, n)) return -1;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Sink out(buf, size);
    for (std::size_t i = 0; i < n; ++i) {
        out.put(kDigits[p[i] >> 4]);
        out.put(kDigits[p[i] & 15]);
    }
    return out.finish();
}

QUORZ_VAL_(hex_binary) {
    (void)self, (void)ctx;
    return v->type == C_BINARY;
}

QUORZ_T2V_(hex_string) {
    (void)self, (void)ctx;
    return hex_list_t2v(text, len, v, C_HEXSTR);
}

QUORZ_V2T_(hex_string) {
    (void)self, (void)ctx, (void)strp;
    return hex_list_v2t(v, C_HEXSTR, buf, size);
}

QUORZ_VAL_(hex_string) {
    (void)self, (void)ctx;
    return v->type == C_HEXSTR;
}

QUORZ_T2V_(hex_list) {
    (void)self, (void)ctx;
    return hex_list_t2v(text, len, v, C_BINARY);
}

QUORZ_V2T_(hex_list) {
    (void)self, (void)ctx, (void)strp;
    return hex_list_v2t(v, C_BINARY, buf, size);
}

// Decimal octets separated by "."; the empty text is the empty value.
QUORZ_T2V_(octet_list) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s)) return 0;
    quorz_value_t out;
    // k octets take at least 2k-1 characters, so "1.2.3" reserves 5 / 2 + 1 = 3. The closing zero
    // lands one past that, as in the hex list parser.
    if (!make_buf(&out, C_BINARY, nullptr, s.size() / 2 + 1)) return 0;
    std::size_t n = 0, pos = 0;
    while (pos < s.size()) {
        // Every octet but the first needs a dot before it. A trailing dot fails too, because no
        // digit follows it.
        if (n > 0) {
            if (s[pos] != '.') break;
            ++pos;
        }
        // Remembering the start tells a run of zeros from a missing number: "000" moves pos and
        // leaves x at 0, while "1..2" does not move it and fails.
        std::size_t start = pos;
        while (pos < s.size() && s[pos] == '0') ++pos;
        uint64_t x = 0;
        if (pos < s.size() && is_digit(s[pos])) {
            if (!read_number(s, pos, 255, x)) break;
        } else if (pos == start) {
            break;
        }
        out.val.buf.ptr[n++] = static_cast<unsigned char>(x);
        // Success returns from inside the loop, so every break leads to the failure path below.
        // Only empty text gets there without entering the loop.
        if (pos == s.size()) {
            out.val.buf.ptr[n] = 0;
            out.val.buf.size = static_cast<uint32_t>(n);
            *v = out;
            return 1;
        }
    }
    if (s.empty()) {
        out.val.buf.ptr[0] = 0;
        out.val.buf.size = 0;
        *v = out;
        return 1;
    }
    quorz_free_value(&out);
    return 0;
}

QUORZ_V2T_(octet_list) {
    (void)self, (void)ctx, (void)strp;
    const unsigned char *p;
    std::size_t n;
    if (!bytes_of(v, C_BINARY, p, n)) return -1;
    Sink out(buf, size);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out.put('.');
        out.put_u64(p[i]);
    }
    return out.finish();
}

// Base64 with "=" padding. Characters outside the alphabet are skipped; "="
// ends the data; a last group of two characters needs "==", of three "=".
QUORZ_T2V_(base64) {
    (void)self, (void)ctx;
    std::string_view s(text, len);
    quorz_value_t out;
    // Each full group of four gives 3 bytes; the extra 3 cover a partial group's 2 bytes and the
    // closing zero. Skipped characters only make the estimate larger.
    if (!make_buf(&out, C_BINARY, nullptr, s.size() / 4 * 3 + 3)) return 0;
    unsigned char *p = out.val.buf.ptr;
    std::size_t n = 0, pos = 0;
    uint32_t acc = 0;
    int group = 0;  // characters in the current group
    for (; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '=') break;
        int x = b64_value(c);
        if (x < 0) continue;
        // Each character adds 6 bits, so four fill the 24 bits that are split into three bytes.
        acc = acc << 6 | static_cast<uint32_t>(x);
        if (++group == 4) {
            p[n++] = static_cast<unsigned char>(acc >> 16);
            p[n++] = static_cast<unsigned char>(acc >> 8);
            p[n++] = static_cast<unsigned char>(acc);
            acc = 0;
            group = 0;
        }
    }
    bool ok = true;
    if (pos < s.size()) {  // at the first "="
        // Padding after a complete group, or after a single character whose 6 bits cannot form a
        // byte, is refused.
        int pads_needed = group == 2 ? 2 : group == 3 ? 1 : 0;
        if (pads_needed == 0) ok = false;
        int pads = 0;
        // After the first "=" alphabet characters are an error, while others are still skipped.
        // Surplus "=" is tolerated, since only too few pads fail.
        for (; ok && pos < s.size(); ++pos) {
            char c = s[pos];
            if (c == '=') {
                ++pads;
            } else if (b64_value(c) >= 0) {
                ok = false;
            }
        }
        if (pads < pads_needed) ok = false;
        // Two characters carry 12 bits, of which the low 4 are dropped: "QQ==" gives 16 << 6 | 16
        // = 1040, and 1040 >> 4 = 65. Three carry 18 bits and lose 2. The dropped bits are not
        // checked, so "QR==" also gives 65.
        if (ok && group == 2) {
            p[n++] = static_cast<unsigned char>(acc >> 4);
        } else if (ok && group == 3) {
            p[n++] = static_cast<unsigned char>(acc >> 10);
            p[n++] = static_cast<unsigned char>(acc >> 2);
        }
    } else if (group != 0) {
        ok = false;  // a leftover character or a missing pad
    }
    if (!ok) {
        quorz_free_value(&out);
        return 0;
    }
    p[n] = 0;
    out.val.buf.size = static_cast<uint32_t>(n);
    *v = out;
    return 1;
}

QUORZ_V2T_(base64) {
    (void)self, (void)ctx, (void)strp;
    const unsigned char *p;
    std::size_t n;
    if (!bytes_of(v, C_BINARY, p, n)) return -1;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    std::size_t total = (n + 2) / 3 * 4;
    // The strict comparison leaves room for the terminator, and the INT_MAX test keeps the
    // returned length within int.
    if (buf && size > total && total <= INT_MAX) {
        // The whole text fits: encode straight into the buffer.
        char *o = buf;
        std::size_t i = 0;
        for (; i + 3 <= n; i += 3, o += 4) {
            uint32_t x = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
            o[0] = kB64[x >> 18];
            o[1] = kB64[(x >> 12) & 63];
            o[2] = kB64[(x >> 6) & 63];
            o[3] = kB64[x & 63];
        }
        if (n - i) {
            // With one byte left, p[i + 1] would lie past the end, so its bits are taken as zero.
            uint32_t x = uint32_t(p[i]) << 16 | (n - i == 2 ? uint32_t(p[i + 1]) << 8 : 0);
            o[0] = kB64[x >> 18];
            o[1] = kB64[(x >> 12) & 63];
            o[2] = n - i == 2 ? kB64[(x >> 6) & 63] : '=';
            o[3] = '=';
            o += 4;
        }
        *o = '\0';
        return static_cast<int>(total);
    }
    // A missing or short buffer takes this path. It must produce the same characters as the direct
    // encoding above, so change both together.
    Sink out(buf, size);
    char quad[4];
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t x = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        quad[0] = kB64[x >> 18];
        quad[1] = kB64[(x >> 12) & 63];
        quad[2] = kB64[(x >> 6) & 63];
        quad[3] = kB64[x & 63];
        out.put(std::string_view(quad, 4));
    }
    // One leftover byte becomes two characters and "==", two become three and "="; with none,
    // nothing is added.
    if (n - i == 1) {
        uint32_t x = uint32_t(p[i]) << 16;
        quad[0] = kB64[x >> 18];
        quad[1] = kB64[(x >> 12) & 63];
        quad[2] = quad[3] = '=';
        out.put(std::string_view(quad, 4));
    } else if (n - i == 2) {
        uint32_t x = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        quad[0] = kB64[x >> 18];
        quad[1] = kB64[(x >> 12) & 63];
        quad[2] = kB64[(x >> 6) & 63];
        quad[3] = '=';
        out.put(std::string_view(quad, 4));
    }
    return out.finish();
}

}  // namespace quorz::type
