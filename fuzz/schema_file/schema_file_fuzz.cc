// The shared schema file reader on files it must refuse. The first input byte
// chooses the file:
//   bit 0 clear: the rest of the input is the file (random bytes);
//   bit 0 set:   a valid schema file written at start-up, cut short by the
//                next two bytes (with bit 1), then changed by the rest of the
//                input taken as 4-byte edits (a 24-bit offset and a byte),
//                and sealed again (with bit 2), so that the structure check
//                is reached and not only the digest;
//   bit 3:       a file that is accepted stays mapped, so that the next file
//                is mapped in place of a mapped one;
//   bit 4:       after an accepted file the sample is loaded on the heap
//                again (else no schema is left installed).
// A refused file must leave the installed schema exactly as it was; a file
// that is accepted must carry a valid seal and answer every lookup (under
// ASan) without reading outside the mapping.
#include <fcntl.h>
#include <quorz/core.h>
#include <quorz/schema.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "sample_schema.h"
#include "schema/file_format.h"
#include "schema/state.h"
#include "schema_dump.h"
#include "term/tree.h"

namespace {

using namespace quorz::schema::file;

void *const kAddr = reinterpret_cast<void *>(uintptr_t{0x30000000});

// Loads the sample schema from its streams (into a file when one is set up).
int load_sample() {
    fake::SchemaStreams s = sample::streams();
    const fake::Stream *streams[] = {&s.namespaces, &s.mount_maps, &s.names};
    const fake::Stream *current = nullptr;
    std::size_t next = 0;
    quorz::term::Tree tree;
    const uint8_t eof[] = {131, 119, 3, 'e', 'o', 'f'};
    auto open = [&](quorz::schema::Stream which) {
        current = streams[static_cast<int>(which)];
        next = 0;
        return QUORZ_OK;
    };
    auto next_term = [&](const quorz::term::Term *&term) {
        std::span<const uint8_t> bytes(eof, sizeof eof);
        if (next < current->size()) {
            const fake::Term &t = *(*current)[next++];
            bytes = {reinterpret_cast<const uint8_t *>(t.data()),
                     static_cast<std::size_t>(t.size())};
        }
        if (tree.decode_copy(bytes) != quorz::term::DecodeStatus::Ok) return QUORZ_ERR;
        term = &tree.root();
        return QUORZ_OK;
    };
    return quorz::schema::load_from_terms(next_term, open, true, true);
}

struct Fixture {
    std::string dir, file, seed_path;
    std::vector<unsigned char> seed;

    Fixture() {
        quorz_init("fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        quorz_debug_stream = std::fopen("/dev/null", "w");
        char pattern[] = "/tmp/quorz_schema_fuzz_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir = pattern;
        file = dir + "/input.bin";
        seed_path = dir + "/seed.bin";
        if (quorz_mmap_schemas_setup(kAddr, 0, seed_path.c_str(), QUORZ_MMAP_SCHEMAS_FIXED_ADDR) !=
                QUORZ_OK ||
            load_sample() != QUORZ_OK) {
            std::fprintf(stderr, "cannot write the seed file: %s\n", quorz_lasterr());
            std::abort();
        }
        std::ifstream in(seed_path, std::ios::binary);
        seed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        unlink(seed_path.c_str());
        if (load_sample() != QUORZ_OK) std::abort();
    }
};

// A new file in place of path, as the library's writer does it: a mapped
// file shows the file's pages, so it must never be changed in place.
void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::string temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    close(fd);
    if (rename(temp.c_str(), path.c_str()) != 0) std::abort();
}

bool has_valid_seal(const std::vector<unsigned char> &bytes) {
    if (bytes.size() < kMinLength) return false;
    Seal seal;
    std::memcpy(&seal, bytes.data() + kSealOffset, sizeof seal);
    return seal.length == bytes.size() &&
           seal.digest == digest(bytes.data(), bytes.size(), kDigestOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture fx;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<unsigned char> bytes;
    if (!(mode & 1)) {
        bytes.assign(rest.begin(), rest.end());
    } else {
        bytes = fx.seed;
        if ((mode & 2) && rest.size() >= 2) {
            std::size_t cut = static_cast<std::size_t>(rest[0]) << 8 | rest[1];
            bytes.resize(bytes.size() - std::min(cut, bytes.size()));
            rest = rest.subspan(2);
        }
        for (; rest.size() >= 4 && !bytes.empty(); rest = rest.subspan(4)) {
            std::size_t at = static_cast<std::size_t>(rest[0]) |
                             static_cast<std::size_t>(rest[1]) << 8 |
                             static_cast<std::size_t>(rest[2]) << 16;
            bytes[at % bytes.size()] = rest[3];
        }
        if ((mode & 4) && bytes.size() >= kMinLength) {
            uint64_t d = digest(bytes.data(), bytes.size(), kDigestOffset);
            std::memcpy(bytes.data() + kDigestOffset, &d, sizeof d);
        }
    }
    write_file(fx.file, bytes);

    const quorz_cs_node *root = quorz_find_cs_root(sample::kNsA);
    const quorz_hashtable *names = hash2str_tab;
    int mmapped = quorz_hashtables_mmapped;
    if (quorz_mmap_schemas(fx.file.c_str()) != QUORZ_OK) {
        if (quorz_find_cs_root(sample::kNsA) != root || hash2str_tab != names ||
            quorz_hashtables_mmapped != mmapped) {
            std::fprintf(stderr, "a refused file changed the installed schema\n");
            std::abort();
        }
        return 0;
    }
    if (!has_valid_seal(bytes)) {
        std::fprintf(stderr, "a file without a valid seal was mapped\n");
        std::abort();
    }
    std::string answers = sample::dump_schema();
    if (answers.empty()) std::abort();
    if (mode & 8) return 0;
    quorz_free_schemas();
    if ((mode & 16) && load_sample() != QUORZ_OK) std::abort();
    return 0;
}
