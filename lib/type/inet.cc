// IPv4 and IPv6 addresses, prefixes, addresses with prefix length, and
// dotted-quad identifiers.
#include <arpa/inet.h>

#include "type/builtin.h"
#include "type/text.h"

namespace quorz::type {
namespace {

constexpr std::size_t kMaxV4Text = 15;
// Six groups of four hex digits with their colons take 30 characters, and a full dotted-decimal
// tail takes 15 more.
constexpr std::size_t kMaxV6Text = 45;

// Dotted decimal exactly as inet_pton reads it: four octets below 256, no
// leading zeros, nothing else.
bool parse_v4(std::string_view s, in_addr &out) {
    if (s.size() > kMaxV4Text) return false;
    uint32_t addr = 0;  // completed octets, host order
    int octets = 0;
    bool saw_digit = false;
    unsigned cur = 0;
    for (char ch : s) {
        if (ch >= '0' && ch <= '9') {
            // A digit after a lone 0 would make a leading zero: "0" is fine, "01" is refused.
            if (saw_digit && cur == 0) return false;
            cur = cur * 10 + static_cast<unsigned>(ch - '0');
            // Tested after each digit, so cur never exceeds 2559 and cannot overflow.
            if (cur > 255) return false;
            if (!saw_digit) {
                // An octet is counted at its first digit, not at its dot, so the fourth one counts
                // although no dot follows it.
                if (++octets > 4) return false;
                saw_digit = true;
            }
        } else if (ch == '.' && saw_digit) {
            if (octets == 4) return false;
            // Only octets ended by a dot are shifted in here; the last one is still in cur when
            // the loop ends. A dot with no digit before it, as in "1..2", falls to the final else.
            addr = addr << 8 | cur;
            saw_digit = false;
            cur = 0;
        } else {
            return false;
        }
    }
    if (octets < 4 || !saw_digit) return false;
    out.s_addr = htonl(addr << 8 | cur);
    return true;
}

// Gives -1 for a character that is not a hex digit, which is how parse_v6 gets to its tests for
// ":" and ".".
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Colon-hexadecimal exactly as inet_pton reads it: groups of up to four hex
// digits, one "::" for a run of zero groups, and an optional dotted-decimal
// tail.
bool parse_v6(std::string_view s, in6_addr &out) {
    if (s.empty() || s.size() > kMaxV6Text) return false;
    // The address is built here and copied to out only on success. tp is the next free byte,
    // colon_at the value of tp where "::" stood, and val and digits describe the group being read.
    unsigned char tmp[16] = {};
    std::size_t tp = 0, colon_at = 0, pos = 0, digits = 0;
    bool has_colon = false;
    unsigned val = 0;
    // A text may begin with "::" but not with a single ":". Skipping the first colon lets the loop
    // meet the second with no digits pending, which is how it recognizes "::".
    if (s[0] == ':') {
        if (s.size() < 2 || s[1] != ':') return false;
        pos = 1;
    }
    // Start of the current group, kept so that a dotted tail can be read again from its first
    // digit.
    std::size_t token = pos;
    while (pos < s.size()) {
        char ch = s[pos++];
        int d = hex_digit(ch);
        if (d >= 0) {
            if (digits == 4) return false;
            val = val << 4 | static_cast<unsigned>(d);
            ++digits;
            continue;
        }
        if (ch == ':') {
            token = pos;
            // A colon with no digits before it completes a "::". A second one is refused, since
            // the zeros could not be shared out between two gaps.
            if (digits == 0) {
                if (has_colon) return false;
                has_colon = true;
                colon_at = tp;
                continue;
            }
            // Refuses a single colon at the end, as in "1:", and a group that no longer fits.
            // "1::" gets through, because its first colon is not the last character.
            if (pos == s.size() || tp + 2 > 16) return false;
            tmp[tp++] = static_cast<unsigned char>(val >> 8);
            tmp[tp++] = static_cast<unsigned char>(val);
            digits = 0;
            val = 0;
            continue;
        }
        in_addr v4;
        // The digits before the first "." were taken as hex, so parse_v4 reads the group afresh
        // from token. It has to accept the whole rest of the text, which is why the loop can end
        // here.
        if (ch == '.' && tp + 4 <= 16 && parse_v4(s.substr(token), v4)) {
            std::memcpy(tmp + tp, &v4, 4);
            tp += 4;
            // Keeps the hex reading of the first decimal octet from being stored as a group after
            // the loop.
            digits = 0;
            break;
        }
        return false;
    }
    // The last group has no colon after it, so it is stored here.
    if (digits > 0) {
        if (tp + 2 > 16) return false;
        tmp[tp++] = static_cast<unsigned char>(val >> 8);
        tmp[tp++] = static_cast<unsigned char>(val);
    }
    if (has_colon) {
        if (tp == 16) return false;  // "::" would stand for no group
        // Moves the groups that followed "::" to the end and clears the gap. For "1::2", tp is 4
        // and colon_at 2, so n is 2: bytes 2 and 3 go to 14 and 15, and bytes 2 to 13 become 0.
        // The two ranges can overlap, hence memmove.
        std::size_t n = tp - colon_at;
        std::memmove(tmp + 16 - n, tmp + colon_at, n);
        std::memset(tmp + colon_at, 0, 16 - n - colon_at);
        tp = 16;
    }
    // Without "::" all eight groups must have been given.
    if (tp != 16) return false;
    std::memcpy(out.s6_addr, tmp, 16);
    return true;
}

// The four octets in decimal, as inet_ntop writes them.
void put_v4(Sink &out, const in_addr &ip) {
    // The address is in network order, so its bytes in memory are already in printing order.
    const auto *b = reinterpret_cast<const unsigned char *>(&ip);
    for (int i = 0; i < 4; ++i) {
        if (i) out.put('.');
        out.put_u64(b[i]);
    }
}

int print_addr(int family, const void *addr, char *buf, std::size_t size) {
    if (family == AF_INET) {
        Sink out(buf, size);
        put_v4(out, *static_cast<const in_addr *>(addr));
        return out.finish();
    }
    // inet_ntop fails when its buffer is too small, so it writes to one that fits the longest
    // address, and the Sink deals with the caller's size.
    char tmp[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, addr, tmp, sizeof tmp)) return -1;
    Sink out(buf, size);
    out.put(std::string_view(tmp));
    return out.finish();
}

// Splits "address/length" and reads the length (digits only, up to max).
bool split_prefix(const char *text, std::size_t len, unsigned max, std::string_view &addr,
                  unsigned &plen) {
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s)) return false;
    // The first slash splits the text; a second one would land in the length and be refused there
    // as a non-digit.
    std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return false;
    uint64_t n;
    if (!parse_decimal(s.substr(slash + 1), n) || n > max) return false;
    addr = s.substr(0, slash);
    plen = static_cast<unsigned>(n);
    return true;
}

// True when every bit of the bytes beyond the first plen bits is 0.
bool host_bits_zero(const unsigned char *bytes, std::size_t nbytes, unsigned plen) {
    for (std::size_t i = 0; i < nbytes; ++i) {
        unsigned first = static_cast<unsigned>(i) * 8;
        unsigned char mask;
        if (plen >= first + 8)
            mask = 0;
        else if (plen <= first)
            mask = 0xff;
        else
            mask = static_cast<unsigned char>(0xff >> (plen - first));
        if (bytes[i] & mask) return false;
    }
    return true;
}

// Serves prefixes and addresses with prefix length alike: the address is printed whole, with
// whatever bits it has past plen.
int print_prefix(int family, const void *addr, unsigned plen, char *buf, std::size_t size) {
    Sink out(buf, size);
    if (family == AF_INET) {
        put_v4(out, *static_cast<const in_addr *>(addr));
    } else {
        char tmp[INET6_ADDRSTRLEN];
        if (!inet_ntop(family, addr, tmp, sizeof tmp)) return -1;
        out.put(std::string_view(tmp));
    }
    out.put('/');
    out.put_u64(plen);
    return out.finish();
}

// With host_bits set, the bits past the length must be 0; otherwise only the length is checked.
// The length test is needed for values that did not come from text, as the reader has its own
// limit.
bool v4_prefix_ok(const quorz_value_t *v, bool host_bits) {
    const auto &p = v->val.ipv4prefix;
    if (p.len > 32) return false;
    return !host_bits || host_bits_zero(reinterpret_cast<const unsigned char *>(&p.ip), 4, p.len);
}

bool v6_prefix_ok(const quorz_value_t *v, bool host_bits) {
    const auto &p = v->val.ipv6prefix;
    if (p.len > 128) return false;
    return !host_bits || host_bits_zero(p.ip6.s6_addr, 16, p.len);
}

int v4_prefix_t2v(const char *text, std::size_t len, quorz_value_t *v, uint32_t kind) {
    std::string_view addr;
    unsigned plen;
    in_addr ip;
    if (!split_prefix(text, len, 32, addr, plen) || !parse_v4(addr, ip)) return 0;
    v->type = kind;
    v->val.ipv4prefix.ip = ip;
    v->val.ipv4prefix.len = static_cast<uint8_t>(plen);
    // The check works on the stored value, so v has already been written when it fails; callers
    // may use v only after a return of 1.
    if (!v4_prefix_ok(v, kind == C_IPV4PREFIX)) return 0;
    return 1;
}

// The IPv6 twin of v4_prefix_t2v, with lengths up to 128. "2001:db8::1/32" fails as a prefix,
// while "2001:db8::/32" passes. Here too v may be written before a return of 0.
int v6_prefix_t2v(const char *text, std::size_t len, quorz_value_t *v, uint32_t kind) {
    std::string_view addr;
    unsigned plen;
    in6_addr ip;
    if (!split_prefix(text, len, 128, addr, plen) || !parse_v6(addr, ip)) return 0;
    v->type = kind;
    v->val.ipv6prefix.ip6 = ip;
    v->val.ipv6prefix.len = static_cast<uint8_t>(plen);
    if (!v6_prefix_ok(v, kind == C_IPV6PREFIX)) return 0;
    return 1;
}

}  // namespace

// An empty text needs no test of its own, because parse_v4 insists on four octets.
QUORZ_T2V_(ipv4) {
    (void)self, (void)ctx;
    in_addr ip;
    if (!parse_v4(strip(std::string_view(text, len)), ip)) return 0;
    v->type = C_IPV4;
    v->val.ip = ip;
    return 1;
}

QUORZ_V2T_(ipv4) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_IPV4) return -1;
    return print_addr(AF_INET, &v->val.ip, buf, size);
}

// Every 32-bit pattern is an address, so the tag is all there is to check.
QUORZ_VAL_(ipv4) {
    (void)self, (void)ctx;
    return v->type == C_IPV4;
}

QUORZ_T2V_(ipv6) {
    (void)self, (void)ctx;
    in6_addr ip;
    if (!parse_v6(strip(std::string_view(text, len)), ip)) return 0;
    v->type = C_IPV6;
    v->val.ip6 = ip;
    return 1;
}

QUORZ_V2T_(ipv6) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_IPV6) return -1;
    return print_addr(AF_INET6, &v->val.ip6, buf, size);
}

QUORZ_VAL_(ipv6) {
    (void)self, (void)ctx;
    return v->type == C_IPV6;
}

QUORZ_T2V_(ipv4_prefix) {
    (void)self, (void)ctx;
    return v4_prefix_t2v(text, len, v, C_IPV4PREFIX);
}

QUORZ_V2T_(ipv4_prefix) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_IPV4PREFIX) return -1;
    return print_prefix(AF_INET, &v->val.ipv4prefix.ip, v->val.ipv4prefix.len, buf, size);
}

// Applies the rule for host bits again, as a value can be built without going through the text
// reader.
QUORZ_VAL_(ipv4_prefix) {
    (void)self, (void)ctx;
    return v->type == C_IPV4PREFIX && v4_prefix_ok(v, true);
}

QUORZ_T2V_(ipv6_prefix) {
    (void)self, (void)ctx;
    return v6_prefix_t2v(text, len, v, C_IPV6PREFIX);
}

QUORZ_V2T_(ipv6_prefix) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_IPV6PREFIX) return -1;
    return print_prefix(AF_INET6, &v->val.ipv6prefix.ip6, v->val.ipv6prefix.len, buf, size);
}

QUORZ_VAL_(ipv6_prefix) {
    (void)self, (void)ctx;
    return v->type == C_IPV6PREFIX && v6_prefix_ok(v, true);
}

QUORZ_T2V_(ipv4_and_plen) {
    (void)self, (void)ctx;
    return v4_prefix_t2v(text, len, v, C_IPV4_AND_PLEN);
}

// This type shares the ipv4prefix member with the plain prefix; the tag alone tells them apart.
QUORZ_V2T_(ipv4_and_plen) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_IPV4_AND_PLEN) return -1;
    return print_prefix(AF_INET, &v->val.ipv4prefix.ip, v->val.ipv4prefix.len, buf, size);
}

// Bits past the length are allowed here, so only the tag and the length count.
QUORZ_VAL_(ipv4_and_plen) {
    (void)self, (void)ctx;
    return v->type == C_IPV4_AND_PLEN && v4_prefix_ok(v, false);
}

QUORZ_T2V_(ipv6_and_plen) {
    (void)self, (void)ctx;
    return v6_prefix_t2v(text, len, v, C_IPV6_AND_PLEN);
}

QUORZ_V2T_(ipv6_and_plen) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_IPV6_AND_PLEN) return -1;
    return print_prefix(AF_INET6, &v->val.ipv6prefix.ip6, v->val.ipv6prefix.len, buf, size);
}

// As for IPv4, the address may have bits set beyond the length.
QUORZ_VAL_(ipv6_and_plen) {
    (void)self, (void)ctx;
    return v->type == C_IPV6_AND_PLEN && v6_prefix_ok(v, false);
}

// Four decimal octets separated by ".", each below 256.
QUORZ_T2V_(dquad) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s)) return 0;
    // Collected apart from v, so a text that fails at a later octet leaves v unchanged.
    unsigned char quad[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != '.') return 0;
            ++pos;
        }
        std::size_t start = pos;
        while (pos < s.size() && s[pos] == '0') ++pos;  // leading zeros
        // Stays 0 when the octet was made of zeros only, as the loop above has then consumed all
        // of it.
        uint64_t n = 0;
        if (pos < s.size() && is_digit(s[pos])) {
            if (!read_number(s, pos, 255, n)) return 0;
        } else if (pos == start) {
            return 0;
        }
        quad[i] = static_cast<unsigned char>(n);
    }
    // Refuses whatever follows the fourth octet, such as a fifth one or a final dot.
    if (pos != s.size()) return 0;
    v->type = C_DQUAD;
    std::memcpy(v->val.dquad.quad, quad, 4);
    return 1;
}

// Octets print without padding, so leading zeros in the text that was read do not come back.
QUORZ_V2T_(dquad) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_DQUAD) return -1;
    Sink out(buf, size);
    for (int i = 0; i < 4; ++i) {
        if (i) out.put('.');
        out.put_u64(v->val.dquad.quad[i]);
    }
    return out.finish();
}

QUORZ_VAL_(dquad) {
    (void)self, (void)ctx;
    return v->type == C_DQUAD;
}

}  // namespace quorz::type
