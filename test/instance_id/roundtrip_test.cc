// Property: the text form of a keypath parses back to an equal keypath, for
// random keys of the key leaves' types (texts with either quote character,
// integers, IPv4 and IPv6 addresses) and random shapes of the test schema.
#include <deque>
#include <random>
#include <string>

#include "iid_test_util.h"

namespace iid {
namespace {

class Generator {
  public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Printable texts with path punctuation, white space, bytes above 127 and
    // one of the two quote characters (a key text cannot hold both).
    quorz_value_t text() {
        static const std::string kPlain = "abcXYZ019 /[]={}\\\t.:-_";
        char quote = below(2) ? '\'' : '"';
        std::string s;
        int n = below(12);
        for (int i = 0; i < n; ++i) {
            int pick = below(10);
            if (pick == 0) {
                s += quote;
            } else if (pick == 1) {
                s += static_cast<char>(0x80 + below(0x80));
            } else {
                s += kPlain[static_cast<std::size_t>(below(static_cast<int>(kPlain.size())))];
            }
        }
        texts_.push_back(s);
        return buf(texts_.back());
    }

    quorz_value_t address() {
        quorz_value_t v{};
        if (below(2)) {
            v.type = C_IPV4;
            uint32_t a = static_cast<uint32_t>(rng_());
            std::memcpy(&v.val.ip, &a, 4);
        } else {
            v.type = C_IPV6;
            for (auto &b : v.val.ip6.s6_addr) b = static_cast<uint8_t>(below(3) ? 0 : rng_());
        }
        return v;
    }

    int64_t int64() {
        switch (below(4)) {
            case 0:
                return INT64_MIN;
            case 1:
                return INT64_MAX;
            default:
                return static_cast<int64_t>(rng_()) - (1LL << 62);
        }
    }

    // A random keypath of the test schema, rows top first.
    std::vector<std::vector<quorz_value_t>> keypath() {
        std::vector<std::vector<quorz_value_t>> rows = {{tag(ROOT)}};
        switch (below(6)) {
            case 0:
                rows.push_back({tag(SRV)});
                rows.push_back({text()});
                if (below(2)) rows.push_back({tag(PORT)});
                break;
            case 1:
                rows.push_back({tag(SRV)});
                rows.push_back({text()});
                rows.push_back({tag(CONN)});
                rows.push_back(
                    {address(), number(C_UINT16, below(65536)), number(C_INT64, int64()), text()});
                if (below(2)) rows.push_back({tag(INFO)});
                break;
            case 2:
                rows.push_back({tag(SEQ)});
                rows.push_back({number(C_INT64, int64())});
                if (below(2)) rows.push_back({tag(VAL)});
                break;
            case 3: {
                rows.push_back({tag(BIG)});
                std::vector<quorz_value_t> keys;
                for (int k = 0; k < MAXKEYLEN; ++k)
                    keys.push_back(number(C_INT32, static_cast<int32_t>(rng_())));
                rows.push_back(keys);
                break;
            }
            case 4:
                for (int n = 1 + below(MAXDEPTH - 1); n > 0; --n) rows.push_back({tag(D)});
                break;
            default:
                if (below(2)) {
                    rows.push_back({tag(EXTRA, U)});
                    rows.push_back({tag(LEAF, U)});
                } else {
                    rows = {{tag(TOP, U)}, {tag(LEAF, U)}};
                }
                break;
        }
        return rows;
    }

  private:
    std::mt19937 rng_;
    std::deque<std::string> texts_;  // storage the C_BUF keys borrow
};

TEST_F(InstanceId, TextFormParsesBackToAnEqualKeypath) {
    Generator gen(20261217);
    for (int i = 0; i < 3000; ++i) {
        auto kp = make_kp(gen.keypath());
        std::string text;
        ASSERT_GE(text_form(kp.get(), text, 8192), 0) << quorz_lasterr();

        quorz_value_t original{}, parsed{};
        original.type = C_OBJECTREF;
        original.val.hkp = kp.get();
        ASSERT_EQ(quorz_str2val(objref_type(), text.c_str(), &parsed), QUORZ_OK)
            << text << ": " << quorz_lasterr();
        EXPECT_EQ(quorz_value_equal(&original, &parsed), 1) << text;
        EXPECT_EQ(parsed.val.hkp->len, kp->len);

        std::string again;
        text_form(parsed.val.hkp, again, 8192);
        EXPECT_EQ(again, text);
        quorz_free_value(&parsed);
    }
}

TEST_F(InstanceId, KeyTextWithBothQuotesDoesNotReadBack) {
    // Such a text is printed unchanged between double quotes, which ends the
    // value early when read back.
    const std::string name = "a'b\"c";
    auto kp = make_kp({{tag(ROOT)}, {tag(SRV)}, {buf(name)}});
    std::string text;
    ASSERT_GE(text_form(kp.get(), text), 0);
    EXPECT_EQ(text, "/t:root/t:srv[t:name=\"a'b\"c\"]");
    quorz_value_t parsed{};
    EXPECT_EQ(quorz_str2val(objref_type(), text.c_str(), &parsed), QUORZ_ERR);
}

}  // namespace
}  // namespace iid
