// Arbitrary key files through keyfeed's copying, checked against a model
// written from the rules rather than from the code: each line is cut into
// pieces of at most kPieceChars bytes; a piece loses its leading blanks and
// is dropped when nothing is left or it starts with "#"; the others are
// written whole; and a line that wrote anything ends with its newline in the
// output whenever it had one in the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "key_lines.h"

namespace {

std::string model(std::string_view file) {
    std::string out;
    while (!file.empty()) {
        std::size_t nl = file.find('\n');
        std::size_t line_size = nl == std::string_view::npos ? file.size() : nl + 1;
        std::string_view line = file.substr(0, line_size);
        file.remove_prefix(line_size);
        bool wrote = false;
        for (std::size_t at = 0; at < line.size(); at += keyfeed::kPieceChars) {
            std::string_view piece = line.substr(at, keyfeed::kPieceChars);
            std::size_t text = piece.find_first_not_of(std::string_view(" \t\n"));
            if (text == std::string_view::npos || piece[text] == '#') continue;
            out += piece.substr(text);
            wrote = true;
        }
        if (wrote && line.back() == '\n' && out.back() != '\n') out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string file(reinterpret_cast<const char *>(data), size);
    std::string padded = file + '\0';  // fmemopen needs a byte of buffer
    std::FILE *in = fmemopen(padded.data(), size == 0 ? 1 : size, "r");
    if (in == nullptr) std::abort();
    if (size == 0) std::fgetc(in);
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    if (out == nullptr) std::abort();
    if (keyfeed::copy_key_lines(in, out) != 0) std::abort();
    std::fclose(in);
    std::fclose(out);
    std::string got(buf, len);
    std::free(buf);
    if (got != model(file)) std::abort();
    return 0;
}
