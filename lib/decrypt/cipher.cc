/*
 * Decrypts one buffer in a single pass: a fresh EVP context is set up with the cipher, key and IV,
 * takes the whole ciphertext in one update and is then finished, the final bytes landing right
 * behind the update's output.
 */
#include "cipher.h"

#include <climits>
#include <memory>

namespace quorz::decrypt {
namespace {

struct ContextFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

}  // namespace

CipherResult run_decryption(const EVP_CIPHER *cipher, const unsigned char *key,
                            const unsigned char *iv, std::span<const unsigned char> ciphertext,
                            std::span<unsigned char> clear, std::size_t *clear_len) noexcept {
    // The INT_MAX test comes first: EVP_DecryptUpdate takes its length as an int, so the cast
    // below must not narrow, and with it passed the addition of the slack cannot wrap.
    if (ciphertext.size() > INT_MAX || clear.size() < ciphertext.size() + kCipherSlack) {
        return CipherResult::kFailed;
    }
    Context ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return CipherResult::kNoMemory;
    if (cipher == nullptr || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, iv) != 1) {
        return CipherResult::kUnavailable;
    }
    int updated = 0;
    if (EVP_DecryptUpdate(ctx.get(), clear.data(), &updated, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1) {
        return CipherResult::kFailed;
    }
    int finished = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), clear.data() + updated, &finished) != 1) {
        return CipherResult::kFailed;
    }
    *clear_len = static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished);
    return CipherResult::kOk;
}

}  // namespace quorz::decrypt
