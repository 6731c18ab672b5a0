// Arbitrary AAA files through the loader. Whatever loads must load the same
// into tables that held records before (their storage is reused) as into
// tables that never did; and tables that load and pass the save check must
// be written and read back to equal tables, written the same way again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "aaa_format.h"

namespace {

using namespace quorz::aaa;

// An ops check that refuses some texts, so that both outcomes are reached.
bool ops_check(RuleKind kind, std::string_view text) {
    return text.find(kind == RuleKind::kCmd ? '!' : '?') == std::string_view::npos;
}

ReadOutcome read_bytes(std::string_view bytes, Tables &t) {
    // fmemopen needs at least one byte of buffer.
    std::string copy(bytes);
    copy.push_back('\0');
    std::FILE *in = fmemopen(copy.data(), bytes.size() == 0 ? 1 : bytes.size(), "r");
    if (in == nullptr) std::abort();
    if (bytes.empty()) std::fgetc(in);  // leave the one byte unread: an empty stream
    t.clear();
    ReadOutcome r = read_tables(in, t, ops_check);
    std::fclose(in);
    return r;
}

std::string written(const Tables &t) {
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    if (out == nullptr) std::abort();
    write_tables(out, t);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Kept across inputs: their released records carry the last input's texts.
    static Tables used, reloaded;
    // Assigning empty tables drops the released records too.
    static const Tables empty;
    static Tables fresh;
    fresh = empty;
    std::string_view bytes(reinterpret_cast<const char *>(data), size);

    ReadOutcome first = read_bytes(bytes, fresh);
    ReadOutcome again = read_bytes(bytes, used);
    if (first.ok != again.ok || first.line != again.line || first.problem != again.problem) {
        std::abort();
    }
    if (!first.ok) return 0;
    if (!(used == fresh)) std::abort();
    if (first.line < 1 && !bytes.empty()) std::abort();

    if (find_unwritable(fresh, ops_check)) return 0;
    std::string text = written(fresh);
    ReadOutcome back = read_bytes(text, reloaded);
    if (!back.ok || !(reloaded == fresh)) std::abort();
    if (written(reloaded) != text) std::abort();
    return 0;
}
