// quorz_decrypt: turns the daemon's encrypted strings back into clear text
// with the keys installed in quorz_crypto_keys.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <quorz/core.h>
#include <quorz/decrypt.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "base64.h"
#include "cipher.h"

namespace quorz::decrypt {
namespace {

constexpr std::size_t kPrefixLength = 3;  // "$", the tag, "$"
constexpr std::size_t kMaxKeyLength = 32;
constexpr std::size_t kMaxIvLength = 16;

// Key and record IV for one decryption, wiped when it goes out of scope.
struct KeyMaterial {
    unsigned char key[kMaxKeyLength] = {};
    unsigned char iv[kMaxIvLength] = {};
    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial &) = delete;
    KeyMaterial &operator=(const KeyMaterial &) = delete;
    ~KeyMaterial() {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
};

// What a tag selects: the cipher, its key (and record IV) and where the IV is.
struct Scheme {
    const EVP_CIPHER *cipher = nullptr;
    std::size_t iv_length = 0;
    bool iv_in_front = false;  // the IV precedes the ciphertext in the decoded bytes
};

// Selects the scheme of tag and copies its key material from the key record.
// Returns QUORZ_OK, or QUORZ_ERR with code 21 for an unknown tag and code 1
// when the tag's keys are not installed.
int select_scheme(char tag, Scheme *scheme, KeyMaterial *keys) {
    const quorz_crypto_keys_rec &rec = quorz_crypto_keys;
    switch (tag) {
        case '3':
        case '7':
            if (!rec.des3_keys_present)
                return ret_err(QUORZ_ERR_NOEXISTS, "No DES3 keys installed");
            std::memcpy(keys->key, rec.des3_key1, 8);
            std::memcpy(keys->key + 8, rec.des3_key2, 8);
            std::memcpy(keys->key + 16, rec.des3_key3, 8);
            std::memcpy(keys->iv, rec.des3_iv, 8);
            *scheme = {EVP_des_ede3_cbc(), 8, tag == '7'};
            return QUORZ_OK;
        case '4':
        case '8':
            if (!rec.aes_key_present) return ret_err(QUORZ_ERR_NOEXISTS, "No AES key installed");
            std::memcpy(keys->key, rec.aes_key, 16);
            std::memcpy(keys->iv, rec.aes_iv, 16);
            *scheme = {EVP_aes_128_cfb128(), 16, tag == '8'};
            return QUORZ_OK;
        case '9':
            if (!rec.aes256_key_present) {
                return ret_err(QUORZ_ERR_NOEXISTS, "No AES256 key installed");
            }
            std::memcpy(keys->key, rec.aes256_key, 32);
            *scheme = {EVP_aes_256_cfb128(), 16, true};
            return QUORZ_OK;
        default:
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Unknown cipher type %c", tag);
    }
}

// A block from quorz_malloc, wiped and freed when it goes out of scope: it
// holds ciphertext and clear text.
class WorkBuffer {
  public:
    explicit WorkBuffer(std::size_t size)
        : data_(static_cast<unsigned char *>(quorz_malloc(size))), size_(size) {}
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;
    ~WorkBuffer() {
        if (data_) {
            OPENSSL_cleanse(data_, size_);
            std::free(data_);
        }
    }
    bool ok() const { return data_ != nullptr; }
    std::span<unsigned char> bytes() { return {data_, size_}; }

  private:
    unsigned char *data_;
    std::size_t size_;
};

// The body of quorz_decrypt; text is the whole encrypted string.
int decrypt_text(std::string_view text, char *output) {
    if (text.size() < kPrefixLength || text[0] != '$' || text[2] != '$') {
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad ciphertext format");
    }
    // The decoded bytes come first (never more than the text's length), the
    // clear text after them with the room the cipher may need.
    const std::size_t decoded_room = text.size();
    const std::size_t clear_room = text.size() + kCipherSlack;
    WorkBuffer work(decoded_room + clear_room);
    if (!work.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    std::span<unsigned char> decoded_area = work.bytes().first(decoded_room);
    std::span<unsigned char> clear_area = work.bytes().subspan(decoded_room);

    auto decoded_length = decode_base64(text.substr(kPrefixLength), decoded_area);
    if (!decoded_length) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid base64 encoding");
    std::span<const unsigned char> decoded = decoded_area.first(*decoded_length);

    Scheme scheme;
    KeyMaterial keys;
    if (select_scheme(text[1], &scheme, &keys) != QUORZ_OK) return QUORZ_ERR;

    const unsigned char *iv = keys.iv;
    std::span<const unsigned char> ciphertext = decoded;
    if (scheme.iv_in_front) {
        if (decoded.size() < scheme.iv_length) {
            return ret_err(QUORZ_ERR_PROTOUSAGE,
                           "Ciphertext shorter than its initialisation vector");
        }
        iv = decoded.data();
        ciphertext = decoded.subspan(scheme.iv_length);
    }

    std::size_t clear_length = 0;
    switch (run_decryption(scheme.cipher, keys.key, iv, ciphertext, clear_area, &clear_length)) {
        case CipherResult::kOk:
            break;
        case CipherResult::kNoMemory:
            return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        case CipherResult::kUnavailable:
            return ret_err(QUORZ_ERR_INTERNAL, "Cipher for type %c is not available", text[1]);
        case CipherResult::kFailed:
            return ret_err(QUORZ_ERR_PROTOUSAGE,
                           "Decryption failed: wrong key or damaged ciphertext");
    }
    // The clear text is never longer than the ciphertext, which is shorter
    // than the text, so it fits into the caller's len bytes with its NUL.
    if (clear_length >= text.size()) {
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Decryption failed: clear text too long");
    }
    std::memcpy(output, clear_area.data(), clear_length);
    output[clear_length] = '\0';
    return QUORZ_OK;
}

}  // namespace
}  // namespace quorz::decrypt

int quorz_decrypt(const char *ciphertext, int len, char *output) {
    if (len < 0) len = 0;
    return quorz::decrypt::decrypt_text(std::string_view(ciphertext, static_cast<std::size_t>(len)),
                                        output);
}
