// Helpers of the operation table's rows: values to send, and the texts that
// describe what an operation handed back.
#pragma once

#include <arpa/inet.h>
#include <quorz/maapi.h>
#include <quorz/path.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "cases.h"

namespace mtest {

inline constexpr int kTh = 17;
inline constexpr std::optional<int> kNone = std::nullopt;

// "a b c" from the pieces' stream forms.
template <class... T>
inline std::string str(const T &...pieces) {
    // Streams the pieces from left to right; the flag puts a space before all but the first, so
    // str(3, "b") gives "3 b". A uint8_t piece would stream as a character, so callers pass +x.
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : " ") << pieces, first = false), ...);
    return out.str();
}

inline std::string text(const char *s) {
    return s ? s : "(null)";
}

inline Outcome with(int r, const std::string &more) {
    Outcome o = rv(r);
    // One space separates the result from more, whether or not more already begins with one: 0 and
    // " a" give "0 a". Empty text adds nothing.
    if (!more.empty()) o.text += (more[0] == ' ' ? "" : " ") + more;
    return o;
}

inline quorz_value_t u16(uint16_t v) {
    quorz_value_t x{};
    x.type = C_UINT16;
    x.val.u16 = v;
    return x;
}

inline quorz_value_t i32(int32_t v) {
    quorz_value_t x{};
    x.type = C_INT32;
    x.val.i32 = v;
    return x;
}

// The value points at s without copying it, so s must outlive it; the size leaves out the closing
// NUL.
inline quorz_value_t buf(const char *s) {
    quorz_value_t x{};
    x.type = C_BUF;
    x.val.buf.size = static_cast<uint32_t>(std::strlen(s));
    x.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(s));
    return x;
}

inline quorz_tag_value_t tv(uint32_t ns, uint32_t tag, quorz_value_t v) {
    quorz_tag_value_t t{};
    t.tag.ns = ns;
    t.tag.tag = tag;
    t.v = v;
    return t;
}

inline quorz_ip ip4(const char *a) {
    quorz_ip ip{};
    ip.af = AF_INET;
    inet_pton(AF_INET, a, &ip.ip.v4);
    return ip;
}

inline quorz_ip ip6(const char *a) {
    quorz_ip ip{};
    ip.af = AF_INET6;
    inet_pton(AF_INET6, a, &ip.ip.v6);
    return ip;
}

inline std::string addr(int af, const void *bytes) {
    char out[INET6_ADDRSTRLEN];
    return inet_ntop(af, bytes, out, sizeof out) ? out : "?";
}

inline std::string kpath(const quorz_hkeypath_t *kp) {
    char out[512];
    quorz_pp_kpath(out, sizeof out, kp);
    return out;
}

// Frees a NULL-ended array of texts as authentication hands them out.
inline std::string groups_text(char **groups, int n) {
    // Shows the names up to and including the first NULL, as in "a b (null)", and then frees those
    // before it. Entries after that NULL are neither read nor freed.
    std::string s;
    for (int k = 0; k < n; ++k) {
        s += (k ? " " : "") + text(groups[k]);
        if (!groups[k]) break;
    }
    for (int k = 0; k < n && groups[k]; ++k) std::free(groups[k]);
    return s;
}

}  // namespace mtest
