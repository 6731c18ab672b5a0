// The keys the decrypt fuzz target installs; make_seeds.sh encrypts its seeds
// with the same bytes: byte i of each key or IV is first + i.
#pragma once

namespace decrypt_fuzz {

inline constexpr unsigned char kDes3First = 0x01;    // 24 bytes: keys 1, 2, 3
inline constexpr unsigned char kDes3IvFirst = 0x40;  // 8 bytes
inline constexpr unsigned char kAesFirst = 0x60;     // 16 bytes
inline constexpr unsigned char kAesIvFirst = 0x80;   // 16 bytes
inline constexpr unsigned char kAes256First = 0xa0;  // 32 bytes

}  // namespace decrypt_fuzz
