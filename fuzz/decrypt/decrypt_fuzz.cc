// Feeds arbitrary texts to quorz_decrypt with every key installed. Each call
// must return QUORZ_OK with a NUL inside the output, or QUORZ_ERR with code 21
// and the output untouched; the sanitizers watch every access to the exactly
// sized input and output blocks.
#include <quorz/core.h>
#include <quorz/decrypt.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_keys.h"

namespace {

void fill(unsigned char *dst, std::size_t n, unsigned char first) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(first + i);
}

void install_keys() {
    unsigned char des3[24];
    fill(des3, sizeof des3, decrypt_fuzz::kDes3First);
    std::memcpy(quorz_crypto_keys.des3_key1, des3, 8);
    std::memcpy(quorz_crypto_keys.des3_key2, des3 + 8, 8);
    std::memcpy(quorz_crypto_keys.des3_key3, des3 + 16, 8);
    fill(quorz_crypto_keys.des3_iv, 8, decrypt_fuzz::kDes3IvFirst);
    fill(quorz_crypto_keys.aes_key, 16, decrypt_fuzz::kAesFirst);
    fill(quorz_crypto_keys.aes_iv, 16, decrypt_fuzz::kAesIvFirst);
    fill(quorz_crypto_keys.aes256_key, 32, decrypt_fuzz::kAes256First);
    quorz_crypto_keys.des3_keys_present = 1;
    quorz_crypto_keys.aes_key_present = 1;
    quorz_crypto_keys.aes256_key_present = 1;
}

constexpr char kUntouched = 'Z';

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    quorz_init("decrypt_fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    install_keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > INT_MAX) return 0;
    std::vector<char> text(data, data + size);
    std::vector<char> output(size == 0 ? 1 : size, kUntouched);
    int rv = quorz_decrypt(text.data(), static_cast<int>(size), output.data());
    if (rv == QUORZ_OK) {
        if (std::memchr(output.data(), '\0', size) == nullptr) std::abort();
    } else {
        if (rv != QUORZ_ERR || quorz_errno != QUORZ_ERR_PROTOUSAGE) std::abort();
        for (char c : output) {
            if (c != kUntouched) std::abort();
        }
    }
    return 0;
}
