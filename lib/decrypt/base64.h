// The base64 decoder of encrypted strings: RFC 4648 standard alphabet, with
// every character outside it skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace quorz::decrypt {

// Decodes text into out. Characters outside the alphabet (newlines, blanks,
// anything else) are skipped; four alphabet characters give three bytes. The
// first "=" ends the data, and is accepted only after two or three characters
// of a quantum; without "=" the text must end on a quantum boundary. Returns
// the number of bytes written, or nullopt when the encoding is invalid or the
// bytes would not fit into out.
std::optional<std::size_t> decode_base64(std::string_view text,
                                         std::span<unsigned char> out) noexcept;

}  // namespace quorz::decrypt
