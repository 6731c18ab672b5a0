// The answer to maapi_get_values: the reply list walked beside the caller's
// tag/value array. The whole answer is decoded and checked before anything
// is written, so a failure leaves the caller's array and storage as they
// were.
#include <cstring>

#include "base/alloc.h"
#include "maapi/args.h"
#include "maapi/rules.h"
#include "value/value_term.h"

namespace quorz::maapi {

namespace {

constexpr int kInlineAnswers = 32;

// Whether element kind asks for data (and so has its reply element decoded).
bool asks(uint32_t kind) {
    return kind == C_NOEXISTS || kind == C_XMLBEGIN || kind == C_XMLEND || kind == C_TYPED_PTR;
}

// The bytes of a kind's payload member; 0 for kinds that store nothing.
std::size_t payload_size(uint32_t kind) {
    const quorz_value_t v{};
    switch (kind) {
        case C_XMLTAG:
        case C_XMLBEGIN:
        case C_XMLEND:
        case C_XMLBEGINDEL:
            return sizeof v.val.xmltag;
        case C_STR:
            return sizeof v.val.s;
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            return sizeof v.val.buf;
        case C_INT8:
        case C_UINT8:
            return 1;
        case C_INT16:
        case C_UINT16:
            return 2;
        case C_INT32:
        case C_UINT32:
        case C_ENUM_VALUE:
        case C_BIT32:
            return 4;
        case C_INT64:
        case C_UINT64:
        case C_BIT64:
        case C_DOUBLE:
            return 8;
        case C_IPV4:
            return sizeof v.val.ip;
        case C_IPV6:
            return sizeof v.val.ip6;
        case C_BOOL:
            return sizeof v.val.boolean;
        case C_QNAME:
            return sizeof v.val.qname;
        case C_DATETIME:
            return sizeof v.val.datetime;
        case C_DATE:
            return sizeof v.val.date;
        case C_TIME:
            return sizeof v.val.time;
        case C_DURATION:
            return sizeof v.val.duration;
        case C_LIST:
            return sizeof v.val.list;
        case C_OBJECTREF:
            return sizeof v.val.hkp;
        case C_OID:
            return sizeof v.val.oidp;
        case C_IPV4PREFIX:
        case C_IPV4_AND_PLEN:
            return sizeof v.val.ipv4prefix;
        case C_IPV6PREFIX:
        case C_IPV6_AND_PLEN:
            return sizeof v.val.ipv6prefix;
        case C_DECIMAL64:
            return sizeof v.val.d64;
        case C_IDENTITYREF:
            return sizeof v.val.idref;
        case C_DQUAD:
            return sizeof v.val.dquad;
        default:
            return 0;  // C_DEFAULT and the unassigned codes
    }
}

// Decoded answers, one per element of the question (C_NOEXISTS where the
// element asks nothing). Each owns its buffers from the moment it is put in
// its slot, and is released with the slots until taken.
class Answers {
  public:
    explicit Answers(int n) : n_(n) {}
    ~Answers() {
        for (int k = 0; k < filled_; ++k) {
            if (v_[k].type != C_NOEXISTS) quorz_free_value(&v_[k]);  // not taken
        }
        if (v_ != inline_) quorz::mem::release(v_);
    }
    Answers(const Answers &) = delete;
    Answers &operator=(const Answers &) = delete;

    bool allocate() {
        if (n_ <= kInlineAnswers) return true;
        v_ = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t) * n_));
        return v_ != nullptr;
    }
    // Puts v (decoded, pointing into the reply) in slot k, the next one,
    // owning its buffers; false when out of memory (v is released then).
    bool put(int k, quorz_value_t v) {
        if (quorz_value_dup_bufs(&v) != 0) return false;
        v_[k] = v;
        filled_ = k + 1;
        return true;
    }
    // Hands answer k over; the slot no longer owns it.
    quorz_value_t take(int k) {
        quorz_value_t v = v_[k];
        v_[k].type = C_NOEXISTS;
        return v;
    }

  private:
    int n_;
    int filled_ = 0;
    quorz_value_t inline_[kInlineAnswers];
    quorz_value_t *v_ = inline_;
};

// Whether answer a fits the typed pointer that element k of the question
// asks with: QUORZ_OK, or the failure recorded.
int check_typed(const quorz_tag_value_t &q, const quorz_value_t &a, int k) {
    if (q.v.type != C_TYPED_PTR || a.type == C_NOEXISTS) return QUORZ_OK;
    uint32_t wanted = q.v.val.typed.kind;
    if (a.type != wanted) {
        return ret_err(QUORZ_ERR_BADTYPE, "Returned type %d is wrong for element %d",
                       static_cast<int>(a.type), k);
    }
    switch (wanted) {
        case C_NOEXISTS:
        case 3:
        case 35:
        case C_TYPED_PTR:
        case C_CDBBEGIN:
        case C_MAXTYPE:
            return quorz_internal_error("Internal error, bad type for tag-value\n");
        default:
            break;
    }
    if (!q.v.val.typed.ptr)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL typed pointer in element %d", k);
    return QUORZ_OK;
}

int bad_list() {
    return quorz_internal_error("Internal error, bad tag value list\n");
}

}  // namespace

int GetValuesAnswer::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK || !reply.has_term) return rv;
    if (n < 0 || (n > 0 && !values)) return bad_count(c, n), QUORZ_ERR;
    const Term &list = reply.term();
    if (n > 0 && !list.is_cons()) return bad_list();
    uint32_t got = list.is_cons() ? list.size : 0;
    if (got < static_cast<uint32_t>(n)) return bad_list();
    if (got > static_cast<uint32_t>(n) || !(list.is_nil() || list.tail().is_nil()))
        return quorz_internal_error("Internal error, too many elems in tag value list\n");

    // Decode and check every answer first.
    Answers answers(n);
    if (!answers.allocate()) return QUORZ_ERR;
    for (int k = 0; k < n; ++k) {
        const quorz_tag_value_t &q = values[k];
        quorz_tag_value_t decoded;
        decoded.v.type = C_NOEXISTS;
        if (asks(q.v.type)) {
            if (!quorz_term_to_tag_value(list[static_cast<uint32_t>(k)], &decoded, false))
                return QUORZ_ERR;
            if (int rv = check_typed(q, decoded.v, k); rv != QUORZ_OK) {
                quorz_release_decoded_value(&decoded.v);
                return rv;
            }
        }
        if (!answers.put(k, decoded.v)) return QUORZ_ERR;
    }

    // Then write them into the question.
    for (int k = 0; k < n; ++k) {
        quorz_tag_value_t &q = values[k];
        if (!asks(q.v.type)) continue;
        quorz_value_t a = answers.take(k);
        switch (q.v.type) {
            case C_NOEXISTS:
                q.v = a;
                continue;
            case C_XMLBEGIN:
            case C_XMLEND:
                if (a.type == C_NOEXISTS) q.v.type = C_NOEXISTS;
                break;
            default:  // C_TYPED_PTR
                if (a.type != C_NOEXISTS) {
                    std::memcpy(q.v.val.typed.ptr, &a.val, payload_size(a.type));
                    continue;  // the storage owns the payload now
                }
                break;
        }
        quorz_free_value(&a);
    }
    return QUORZ_OK;
}

}  // namespace quorz::maapi
