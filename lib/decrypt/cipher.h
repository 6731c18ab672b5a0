// One decryption through OpenSSL's EVP interface.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <span>

namespace quorz::decrypt {

enum class CipherResult {
    kOk,           // clear holds the whole output
    kNoMemory,     // no cipher context could be made
    kUnavailable,  // the cipher could not be set up with the key and IV
    kFailed,       // a step failed: wrong key, bad padding or damaged ciphertext
};

// Room the clear-text span needs beyond the ciphertext's length.
inline constexpr std::size_t kCipherSlack = EVP_MAX_BLOCK_LENGTH;

// Decrypts ciphertext with cipher, key and iv (of the cipher's key and IV
// lengths) into clear, which must hold ciphertext.size() + kCipherSlack bytes.
// On kOk, *clear_len is the length of the update step's output followed by
// the final step's (block padding removed). Otherwise the bytes in clear mean
// nothing. The cipher context is wiped and freed on every path.
CipherResult run_decryption(const EVP_CIPHER *cipher, const unsigned char *key,
                            const unsigned char *iv, std::span<const unsigned char> ciphertext,
                            std::span<unsigned char> clear, std::size_t *clear_len) noexcept;

}  // namespace quorz::decrypt
