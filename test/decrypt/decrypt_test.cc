// quorz_decrypt: clear text of texts that the openssl command encrypted, every
// error with its code and text, and what must never happen (clear text of a
// failed decryption, reads past the data, key material in any output).
#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/decrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "openssl_tool.h"

namespace decrypt_test {
namespace {

// Bytes 0..n-1 of a fixed pseudo-random sequence picked by seed; they include
// NUL and bytes above 127.
std::string bytes_of(std::size_t n, unsigned seed) {
    std::string out;
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out += static_cast<char>((x >> 16) & 0xff);
    }
    return out;
}

// The key record the tests install, and the same keys as byte strings.
struct TestKeys {
    std::string des3 = bytes_of(24, 1);  // key 1, key 2, key 3
    std::string des3_iv = bytes_of(8, 2);
    std::string aes = bytes_of(16, 3);
    std::string aes_iv = bytes_of(16, 4);
    std::string aes256 = bytes_of(32, 5);

    void install() const {
        std::memcpy(quorz_crypto_keys.des3_key1, des3.data(), 8);
        std::memcpy(quorz_crypto_keys.des3_key2, des3.data() + 8, 8);
        std::memcpy(quorz_crypto_keys.des3_key3, des3.data() + 16, 8);
        std::memcpy(quorz_crypto_keys.des3_iv, des3_iv.data(), 8);
        std::memcpy(quorz_crypto_keys.aes_key, aes.data(), 16);
        std::memcpy(quorz_crypto_keys.aes_iv, aes_iv.data(), 16);
        std::memcpy(quorz_crypto_keys.aes256_key, aes256.data(), 32);
        quorz_crypto_keys.des3_keys_present = 1;
        quorz_crypto_keys.aes_key_present = 1;
        quorz_crypto_keys.aes256_key_present = 1;
    }
};

const TestKeys kKeys;

struct Outcome {
    int rv;
    int code;
    std::string message;
    std::vector<char> output;
};

// Calls quorz_decrypt with the text in a block of exactly its length and an
// output block of exactly its length (one byte when empty), so that the
// sanitizer sees any access past either; the output starts filled with 'Z'.
Outcome decrypt(const std::string &text, int len_override = -2) {
    std::vector<char> in(text.begin(), text.end());
    std::vector<char> out(text.empty() ? 1 : text.size(), 'Z');
    quorz_errno = 0;
    int len = len_override == -2 ? static_cast<int>(text.size()) : len_override;
    int rv = quorz_decrypt(in.empty() ? nullptr : in.data(), len, out.data());
    return {rv, quorz_errno, quorz_lasterr(), out};
}

std::string encrypted(char tag, const std::string &decoded) {
    return std::string("$") + tag + "$" + openssl_base64(decoded);
}

class DecryptTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        quorz_init("decrypt_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
                   MAXKEYLEN);
    }
    void SetUp() override { kKeys.install(); }
};

struct VectorCase {
    char tag;
    const char *cipher;  // the openssl enc name
    std::size_t plain_length;
};

// Encrypts plain with openssl as the tag's scheme does: record IV for tags 3
// and 4, a fresh IV in front of the ciphertext for tags 7, 8 and 9.
std::string openssl_text(const VectorCase &c, const std::string &plain) {
    switch (c.tag) {
        case '3':
            return encrypted('3', openssl_encrypt(c.cipher, kKeys.des3, kKeys.des3_iv, plain));
        case '4':
            return encrypted('4', openssl_encrypt(c.cipher, kKeys.aes, kKeys.aes_iv, plain));
        case '7': {
            std::string iv = bytes_of(8, 70 + static_cast<unsigned>(c.plain_length));
            return encrypted('7', iv + openssl_encrypt(c.cipher, kKeys.des3, iv, plain));
        }
        case '8': {
            std::string iv = bytes_of(16, 80 + static_cast<unsigned>(c.plain_length));
            return encrypted('8', iv + openssl_encrypt(c.cipher, kKeys.aes, iv, plain));
        }
        default: {
            std::string iv = bytes_of(16, 90 + static_cast<unsigned>(c.plain_length));
            return encrypted('9', iv + openssl_encrypt(c.cipher, kKeys.aes256, iv, plain));
        }
    }
}

const VectorCase kVectors[] = {
    {'3', "des-ede3-cbc", 0}, {'3', "des-ede3-cbc", 1}, {'3', "des-ede3-cbc", 7},
    {'3', "des-ede3-cbc", 8}, {'3', "des-ede3-cbc", 9}, {'3', "des-ede3-cbc", 100},
    {'7', "des-ede3-cbc", 0}, {'7', "des-ede3-cbc", 8}, {'7', "des-ede3-cbc", 100},
    {'4', "aes-128-cfb", 0},  {'4', "aes-128-cfb", 1},  {'4', "aes-128-cfb", 15},
    {'4', "aes-128-cfb", 16}, {'4', "aes-128-cfb", 17}, {'4', "aes-128-cfb", 100},
    {'8', "aes-128-cfb", 0},  {'8', "aes-128-cfb", 1},  {'8', "aes-128-cfb", 100},
    {'9', "aes-256-cfb", 0},  {'9', "aes-256-cfb", 1},  {'9', "aes-256-cfb", 100},
};

// Checks that text decrypts to exactly plain followed by a NUL.
void expect_clear_text(const std::string &text, const std::string &plain) {
    Outcome o = decrypt(text);
    ASSERT_EQ(o.rv, QUORZ_OK) << o.message;
    ASSERT_GT(o.output.size(), plain.size());
    EXPECT_EQ(std::string(o.output.data(), plain.size()), plain);
    EXPECT_EQ(o.output[plain.size()], '\0');
}

TEST_F(DecryptTest, OpensslVectors) {
    for (const VectorCase &c : kVectors) {
        SCOPED_TRACE(std::string("tag ") + c.tag + ", " + std::to_string(c.plain_length) +
                     " bytes");
        std::string plain = bytes_of(c.plain_length, 10 + static_cast<unsigned>(c.tag));
        std::string text = openssl_text(c, plain);
        if (c.plain_length >= 100) {
            // openssl writes 64 characters a line: the newlines are inside.
            ASSERT_NE(text.find('\n'), text.size() - 1);
        }
        expect_clear_text(text, plain);
    }
}

// Characters outside the alphabet anywhere in the base64 text are skipped.
TEST_F(DecryptTest, SkipsCharactersOutsideTheAlphabet) {
    std::string plain = "the clear text of a password leaf";
    std::string text = openssl_text({'8', "aes-128-cfb", plain.size()}, plain);
    std::string noisy = text.substr(0, 3);
    for (std::size_t i = 3; i < text.size(); ++i) {
        noisy += text[i];
        if (i % 5 == 0) noisy += "\r\n \t.-*\x80\xff";
    }
    expect_clear_text(noisy, plain);
}

// Everything after the first "=" is ignored; a two-character quantum before it
// gives one byte, a three-character quantum two.
TEST_F(DecryptTest, PaddingEndsTheData) {
    for (std::size_t n : {1, 2}) {
        SCOPED_TRACE(n);
        std::string plain = bytes_of(n, 33);
        std::string text = openssl_text({'4', "aes-128-cfb", n}, plain);
        ASSERT_NE(text.find('='), std::string::npos);
        expect_clear_text(text + "ignored!!", plain);
        // One "=" is enough.
        expect_clear_text(text.substr(0, text.find('=') + 1), plain);
    }
}

struct ErrorCase {
    const char *what;
    std::string text;
    int code;
    std::string message;
};

std::vector<ErrorCase> error_cases() {
    const std::string format = "Bad ciphertext format", base64 = "Invalid base64 encoding";
    const std::string failed = "Decryption failed: wrong key or damaged ciphertext";
    const std::string short_iv = "Ciphertext shorter than its initialisation vector";

    // A tag 7 text whose first block is damaged at the byte that becomes the
    // last padding byte: 0x08 turns into 0x88, which no padding can be.
    std::string iv = bytes_of(8, 7);
    std::string ct = openssl_encrypt("des-ede3-cbc", kKeys.des3, iv, "8 bytes!");
    std::string damaged = ct;
    damaged[7] = static_cast<char>(damaged[7] ^ 0x80);
    // A tag 3 text made under other keys.
    std::string other_keys = bytes_of(24, 99);
    std::string wrong_key =
        openssl_encrypt("des-ede3-cbc", other_keys, kKeys.des3_iv, "made under other keys");
    return {
        {"empty text", "", 21, format},
        {"one character", "$", 21, format},
        {"two characters", "$4", 21, format},
        {"no dollar at byte 0", "x4$QUJD", 21, format},
        {"no dollar at byte 2", "$4xQUJD", 21, format},
        {"body not a multiple of four", "$4$QUJDR", 21, base64},
        {"body of two characters without padding", "$4$QUJDRQ", 21, base64},
        {"padding after one character", "$4$QUJDR===", 21, base64},
        {"padding at a quantum boundary", "$4$QUJD=", 21, base64},
        {"padding only", "$4$=", 21, base64},
        {"unknown tag", "$5$QUJD", 21, "Unknown cipher type 5"},
        {"unknown tag with bad base64: base64 first", "$5$QUJDR", 21, base64},
        {"tag 7 shorter than its IV", encrypted('7', bytes_of(7, 1)), 21, short_iv},
        {"tag 7 empty", "$7$", 21, short_iv},
        {"tag 8 shorter than its IV", encrypted('8', bytes_of(15, 1)), 21, short_iv},
        {"tag 9 shorter than its IV", encrypted('9', bytes_of(15, 1)), 21, short_iv},
        {"tag 3 without any block", "$3$", 21, failed},
        {"tag 3 not whole blocks", encrypted('3', bytes_of(15, 1)), 21, failed},
        {"tag 7 with damaged padding", encrypted('7', iv + damaged), 21, failed},
        {"tag 3 made under other keys", encrypted('3', wrong_key), 21, failed},
    };
}

// Every failure: -1, the code and text, and the output left as it was.
TEST_F(DecryptTest, Errors) {
    for (const ErrorCase &c : error_cases()) {
        SCOPED_TRACE(c.what);
        Outcome o = decrypt(c.text);
        EXPECT_EQ(o.rv, QUORZ_ERR);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(std::string(o.output.begin(), o.output.end()), std::string(o.output.size(), 'Z'));
    }
}

TEST_F(DecryptTest, NegativeLengthIsBadFormat) {
    Outcome o = decrypt("$4$QUJD", -5);
    EXPECT_EQ(o.rv, QUORZ_ERR);
    EXPECT_EQ(o.code, 21);
    EXPECT_EQ(o.message, "Bad ciphertext format");
}

// Each tag needs its own key: without it every well-formed text fails with
// code 1, whatever other keys are installed.
TEST_F(DecryptTest, KeysNotInstalled) {
    struct Case {
        char tag;
        const char *cipher;
        int *flag;
        const char *message;
    } cases[] = {
        {'3', "des-ede3-cbc", &quorz_crypto_keys.des3_keys_present, "No DES3 keys installed"},
        {'7', "des-ede3-cbc", &quorz_crypto_keys.des3_keys_present, "No DES3 keys installed"},
        {'4', "aes-128-cfb", &quorz_crypto_keys.aes_key_present, "No AES key installed"},
        {'8', "aes-128-cfb", &quorz_crypto_keys.aes_key_present, "No AES key installed"},
        {'9', "aes-256-cfb", &quorz_crypto_keys.aes256_key_present, "No AES256 key installed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        std::string text = openssl_text({c.tag, c.cipher, 20}, bytes_of(20, 1));
        kKeys.install();
        *c.flag = 0;
        Outcome o = decrypt(text);
        EXPECT_EQ(o.rv, QUORZ_ERR);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.message, c.message);

        quorz_crypto_keys.des3_keys_present = 0;
        quorz_crypto_keys.aes_key_present = 0;
        quorz_crypto_keys.aes256_key_present = 0;
        o = decrypt(text);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.message, c.message);
    }
}

TEST_F(DecryptTest, NoMemory) {
    std::string text = openssl_text({'4', "aes-128-cfb", 5}, "hello");
    quorz::mem::testing::fail_once(1);
    Outcome o = decrypt(text);
    quorz::mem::testing::reset();
    EXPECT_EQ(o.rv, QUORZ_ERR);
    EXPECT_EQ(o.code, 20);
    // The next call has memory again.
    expect_clear_text(text, "hello");
}

// With the most verbose output on, neither the error texts nor the debug
// output of any failure or success shows a key or IV, raw or as hex.
TEST_F(DecryptTest, KeysNeverInOutput) {
    FILE *trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    quorz_set_debug(QUORZ_LOG_PROTO, trace);

    std::string texts_output;
    std::vector<std::string> texts;
    for (const ErrorCase &c : error_cases()) texts.push_back(c.text);
    for (const VectorCase &c : kVectors) texts.push_back(openssl_text(c, bytes_of(30, 2)));
    for (const std::string &text : texts) texts_output += decrypt(text).message + "\n";

    quorz_set_debug(QUORZ_LOG_SILENT, nullptr);
    std::rewind(trace);
    std::string traced;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, trace)) > 0) traced.append(buf, n);
    std::fclose(trace);
    ASSERT_NE(traced.find("Unknown cipher type 5"), std::string::npos) << traced;

    for (const std::string &secret :
         {kKeys.des3, kKeys.des3_iv, kKeys.aes, kKeys.aes_iv, kKeys.aes256}) {
        for (const std::string &form :
             {secret, to_hex(secret), secret.substr(0, 8), to_hex(secret.substr(0, 8))}) {
            EXPECT_EQ(traced.find(form), std::string::npos);
            EXPECT_EQ(texts_output.find(form), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace decrypt_test
