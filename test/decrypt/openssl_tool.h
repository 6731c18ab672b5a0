// Encryption and base64 done by the openssl command, so that the vectors the
// decrypt tests use come from an implementation other than the one tested.
#pragma once

#include <string>

namespace decrypt_test {

// The bytes as lower-case hex digits.
std::string to_hex(const std::string &bytes);

// `openssl enc -<cipher> -K <key> -iv <iv>` of plain: the raw ciphertext.
std::string openssl_encrypt(const std::string &cipher, const std::string &key,
                            const std::string &iv, const std::string &plain);

// `openssl base64` of bytes: lines of 64 characters, each ending in a newline.
std::string openssl_base64(const std::string &bytes);

}  // namespace decrypt_test
