// Mapping the shared schema file: a mapped schema answers like a loaded one;
// files of another kind, damaged files and taken address ranges are refused
// with the installed schema left as it was.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "file_fixture.h"
#include "schema/file_format.h"
#include "schema_dump.h"

namespace schema_file_test {
namespace {

using quorz::schema::file::Header;
using sample::kNsA;

// Each test starts with the same schema in two places, in the file and on the heap, and with
// loaded_ as the text both must answer with.
class MapFile : public FileTest {
  protected:
    // Writes the sample file; leaves the sample loaded on the heap.
    void SetUp() override {
        FileTest::SetUp();
        // The order matters: the setup made by write_file applies to the one load that follows it,
        // so the second load goes to the heap.
        ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK) << quorz_lasterr();
        ASSERT_EQ(load(sample::streams()), QUORZ_OK);
        loaded_ = sample::dump_schema();
    }
    // Expects quorz_mmap_schemas(path) to be refused as described, with the
    // installed schema untouched.
    void expect_refused(const std::string &path, int code, const std::string &text) {
        // The snapshot compares the addresses of the root and the name table as well as the mapped
        // flag. Replacing the schema by an equal one at another address would therefore count as a
        // change.
        Installed before = Installed::now();
        EXPECT_EQ(quorz_mmap_schemas(path.c_str()), QUORZ_ERR) << text;
        EXPECT_EQ(quorz_errno, code) << text;
        EXPECT_EQ(quorz_lasterr(), text);
        EXPECT_TRUE(Installed::now() == before) << text;
    }
    std::string loaded_;
};

TEST_F(MapFile, AnswersLikeTheLoadedSchema) {
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK) << quorz_lasterr();
    EXPECT_EQ(quorz_hashtables_mmapped, 1);
    auto root = reinterpret_cast<uintptr_t>(quorz_find_cs_root(kNsA));
    // The file is mapped at kAddr and begins with its header, so a root inside the mapping lies
    // strictly above that address.
    EXPECT_GT(root, reinterpret_cast<uintptr_t>(kAddr));
    EXPECT_EQ(sample::dump_schema(), loaded_);
    // Loading from the daemon again replaces the mapping.
    ASSERT_EQ(load(sample::streams()), QUORZ_OK);
    EXPECT_EQ(quorz_hashtables_mmapped, 0);
    EXPECT_EQ(sample::dump_schema(), loaded_);
}

// Ignores the text and stores 7, so any input converts.
int app_to_value(quorz_type *, quorz_type_ctx *, const char *, size_t, quorz_value_t *v) {
    v->type = C_INT32;
    v->val.i32 = 7;
    return 1;
}
int app_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *buf, size_t size,
                const char **) {
    return std::snprintf(buf, size, "app");
}
int app_validate(quorz_type *, quorz_type_ctx *, const quorz_value_t *) {
    return 1;
}

// The type objects lie in the mapping here, and registering callbacks must work on them as it does
// on the heap.
TEST_F(MapFile, ApplicationTypesAttachToAMappedSchema) {
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK);
    quorz_type app{};
    app.text_to_value = app_to_value;
    app.value_to_text = app_to_text;
    app.validate = app_validate;
    ASSERT_EQ(quorz_register_ns_type(kNsA, "user-t", &app), QUORZ_OK) << quorz_lasterr();
    quorz_cs_node *x = quorz_find_cs_node_path(nullptr, "/servers/..");
    EXPECT_EQ(x, nullptr);
    quorz_type *user = quorz_find_ns_type(kNsA, "user-t");
    quorz_value_t v{};
    // Goes through app_to_value, which tells that the registered callback is reached, as no
    // built-in conversion would take this text for a number.
    ASSERT_EQ(quorz_str2val(user, "anything", &v), QUORZ_OK);
    char text[8];
    EXPECT_EQ(quorz_val2str(user, &v, text, sizeof text), 3);
    EXPECT_STREQ(text, "app");
    EXPECT_EQ(quorz_register_ns_type(kNsA, "port-t", &app), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Not a user-defined type");
}

// With 0 as the flags of the list load no name tables are asked for, so the file written over
// path_ has namespaces only.
TEST_F(MapFile, AFileWithoutNameTables) {
    const uint32_t hashes[] = {kNsA, sample::kNsB};
    const int numbers[] = {0, 0};
    ASSERT_EQ(quorz_mmap_schemas_setup(kAddr, 0, path_.c_str(), QUORZ_MMAP_SCHEMAS_FIXED_ADDR),
              QUORZ_OK);
    fake::Daemon d;
    fake::SchemaStreams s = sample::streams();
    d.serve([&](fake::Peer &p) { fake::serve_schema(p, s); });
    ASSERT_EQ(quorz_load_schemas_list(d.addr(), d.addrlen(), 0, hashes, numbers, 2), QUORZ_OK);
    d.join();
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK) << quorz_lasterr();
    EXPECT_EQ(quorz_get_nslist(nullptr), 2);
    // The heap schema from SetUp did know this name. Mapping must drop the old tables and not
    // leave them beside the new nodes.
    EXPECT_EQ(quorz_str2hash("servers"), 0u);
    EXPECT_EQ(hash2str_tab, nullptr);
    // Stays 0 although a file is mapped: the flag speaks of the name tables, not of the mapping as
    // a whole.
    EXPECT_EQ(quorz_hashtables_mmapped, 0);
    ASSERT_NE(quorz_find_cs_root(kNsA), nullptr);
    EXPECT_EQ(quorz_find_cs_root(kNsA)->tag, sample::SERVERS);
}

TEST_F(MapFile, AMappedFileGivesWayToAnotherAtTheSameAddress) {
    std::string other = dir_ + "/other.bin";
    ASSERT_EQ(write_file(other, sample::streams(true)), QUORZ_OK);
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK);
    // Both files want kAddr, so the first mapping has to be given up for the second to succeed.
    ASSERT_EQ(quorz_mmap_schemas(other.c_str()), QUORZ_OK) << quorz_lasterr();
    std::string without_maps = sample::dump_schema();
    // As both mappings share an address, only the answers can show which file is in use.
    EXPECT_NE(without_maps, loaded_);
    EXPECT_NE(without_maps.find("path /aa:servers/server -> <8 no such prefix: aa>"),
              std::string::npos);
    // A damaged file for the same place is refused while the mapped one stays.
    std::vector<unsigned char> bytes = read_bytes(path_);
    // Flips a single bit in the middle. The file wants the range now in use, so it has to be found
    // bad before the present mapping is given up.
    bytes[bytes.size() / 2] ^= 1;
    std::string damaged = dir_ + "/damaged.bin";
    write_bytes(damaged, bytes);
    expect_refused(damaged, 21, damaged + " is not a Quorz schema file");
    EXPECT_EQ(sample::dump_schema(), without_maps);
    // Freeing unmaps: the range is free again.
    quorz_free_schemas();
    EXPECT_EQ(quorz_hashtables_mmapped, 0);
    long page = sysconf(_SC_PAGESIZE);
    // MAP_FIXED_NOREPLACE fails if anything is mapped in the range, so getting kAddr proves that
    // freeing released it.
    void *p =
        mmap(kAddr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(p, kAddr);
    // Removed again, or the next test couldn't map its file there.
    if (p != MAP_FAILED) munmap(p, page);
}

TEST_F(MapFile, RefusesFilesOfAnotherKind) {
    const std::vector<unsigned char> good = read_bytes(path_);
    // The changes write at fixed offsets into the header, so this table must follow its layout;
    // 3703 is likewise sizeof(Header) - 1. None of the files is resealed, which means the checks
    // with a text of their own, such as architecture and version, have to run before the digest
    // check, or these cases would get the general text.
    struct Case {
        const char *what;
        std::function<void(std::vector<unsigned char> &)> change;
        int code;
        std::string text;  // %s stands for the file name
    } cases[] = {
        {"one byte short of a header", [](auto &b) { b.resize(sizeof(Header) - 1); }, 21,
         "Size of %s (3703) is too small"},
        {"another magic", [](auto &b) { b[0] = 'Q'; }, 21, "%s is not a Quorz schema file"},
        {"32-bit pointers", [](auto &b) { b[16] = 4; }, 21,
         "File %s is for different architecture"},
        {"other byte order",
         [](auto &b) {
             const unsigned char swapped[4] = {5, 6, 7, 8};
             std::memcpy(&b[24], swapped, 4);
         },
         21, "File %s is for different architecture"},
        {"other version", [](auto &b) { b[48] = 1; }, 21,
         "File %s was created by different library version: 7030001"},
        {"cut short", [](auto &b) { b.resize(b.size() / 2); }, 21, "%s is not a Quorz schema file"},
        {"longer", [](auto &b) { b.resize(b.size() + 4096); }, 21, "%s is not a Quorz schema file"},
        {"a byte changed", [](auto &b) { b[b.size() / 3] ^= 0x40; }, 21,
         "%s is not a Quorz schema file"},
        {"a fixed size beyond the file",
         [](auto &b) {
             // One byte more than the file holds, the smallest length that must fail. The message
             // gives the file's real size, not this one.
             uint32_t length = static_cast<uint32_t>(b.size() + 1);
             std::memcpy(&b[40], &length, 4);
         },
         21, "Size of %s (" + std::to_string(good.size()) + ") is too small"},
        {"other mapping flags", [](auto &b) { b[44] = 0x11; }, 21, "%s is not a Quorz schema file"},
        {"an address that is not a page", [](auto &b) { b[32] = 8; }, 21,
         "%s is not a Quorz schema file"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::vector<unsigned char> bytes = good;
        c.change(bytes);
        std::string file = dir_ + "/case" + std::to_string(n++);
        write_bytes(file, bytes);
        // The file name is known only here. Each expected text needs exactly one %s: without it
        // find gives npos and replace throws.
        std::string text = c.text;
        text.replace(text.find("%s"), 2, file);
        SCOPED_TRACE(c.what);
        expect_refused(file, c.code, text);
    }
    // A failed system call gives code 24 and its own error text, while bad contents give 21.
    expect_refused(dir_ + "/missing", 24,
                   "Failed to stat(" + dir_ + "/missing): No such file or directory");
}

TEST_F(MapFile, RefusesATakenAddressRange) {
    long page = sysconf(_SC_PAGESIZE);
    // Blocks one page inside the range, not its start, so a check of the first address alone
    // wouldn't notice. The file has to be longer than two pages for the clash, over 8192 bytes
    // with 4096-byte pages.
    void *p = static_cast<char *>(kAddr) + 2 * page;
    ASSERT_EQ(mmap(p, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              p);
    std::string text = "Failed to mmap " + std::to_string(read_bytes(path_).size()) +
                       " bytes at 0x30000000: File exists";
    expect_refused(path_, 24, text);
    munmap(p, page);
    // The same file maps once the page is gone, so the refusal came from the blocked page only.
    EXPECT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK);
}

// Sealed again after the change: only the structure check can refuse these.
TEST_F(MapFile, RefusesSealedFilesWithBadStructure) {
    // Where things are, from a mapping of the good file.
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK);
    auto base = reinterpret_cast<uintptr_t>(kAddr);
    // Pointers in the file are stored for a mapping at kAddr, so subtracting the base gives the
    // offset in the file: 0x30001000 is at byte 0x1000.
    auto offset = [&](const void *p) { return reinterpret_cast<uintptr_t>(p) - base; };
    const quorz_cs_node *root = quorz_find_cs_root(kNsA);
    const quorz_cs_node *server = root->children;
    const quorz_type *color = quorz_find_ns_type(kNsA, "color");
    const quorz_type *ports = quorz_find_ns_type(kNsA, "ports-t");
    const quorz_type *wide = quorz_find_ns_type(kNsA, "wide-t");
    // Taken while the file is mapped. After the free below the pointers lead nowhere, but the
    // offsets still fit the bytes read from the file.
    const std::size_t root_at = offset(root), server_at = offset(server), color_at = offset(color),
                      ports_at = offset(ports), wide_at = offset(wide),
                      table_at = offset(hash2str_tab);
    // Kept as a plain number, because it is only written into a forged file and never followed
    // here.
    const uintptr_t text_in_node = reinterpret_cast<uintptr_t>(root) + 8;
    quorz_free_schemas();
    // Puts a schema on the heap again, so that expect_refused has something installed to compare.
    ASSERT_EQ(load(sample::streams()), QUORZ_OK);

    const std::vector<unsigned char> good = read_bytes(path_);
    // Overwrites one pointer-sized word at the given offset; memcpy avoids any demand on
    // alignment.
    auto put = [](std::vector<unsigned char> &b, std::size_t at, uintptr_t word) {
        std::memcpy(&b[at], &word, sizeof word);
    };
    auto function = [](auto fn) { return reinterpret_cast<uintptr_t>(fn); };
    // Each case breaks one link or value and leaves the rest good. The first three make circles,
    // on which a check that simply follows the pointers would never end.
    struct Case {
        const char *what;
        std::function<void(std::vector<unsigned char> &)> change;
    } cases[] = {
        {"a sibling chain back to itself",
         [&](auto &b) { put(b, root_at + offsetof(quorz_cs_node, next), base + root_at); }},
        {"a child below its own child",
         [&](auto &b) { put(b, server_at + offsetof(quorz_cs_node, children), base + root_at); }},
        {"a parent chain in a circle",
         [&](auto &b) { put(b, root_at + offsetof(quorz_cs_node, parent), base + server_at); }},
        {"children outside the file",
         [&](auto &b) { put(b, root_at + offsetof(quorz_cs_node, children), base + b.size()); }},
        {"a node in the middle of another",
         [&](auto &b) { put(b, root_at + offsetof(quorz_cs_node, next), base + server_at + 8); }},
        {"a text inside a node",
         [&](auto &b) {
             // The header's ns pointer leads to the first namespace record. Its uri is set to 8
             // bytes into the root node, an address within the file that isn't the start of a
             // text.
             Header h;
             std::memcpy(&h, b.data(), sizeof h);
             put(b, reinterpret_cast<uintptr_t>(h.ns) - base + offsetof(quorz_ns_schema, uri),
                 text_in_node);
         }},
        {"an unknown validator number",
         [&](auto &b) { put(b, color_at + offsetof(quorz_type, validate), 11); }},
        {"conversions of another derivation",
         [&](auto &b) { put(b, color_at + offsetof(quorz_type, text_to_value), 1); }},
        {"a function address in a callback slot",
         [&](auto &b) {
             // Callback slots hold small numbers in the file. An address that is valid in this
             // very process must be refused all the same.
             put(b, color_at + offsetof(quorz_type, validate), function(&quorz_enum_validate));
         }},
        {"restriction data that is a node",
         [&](auto &b) { put(b, color_at + offsetof(quorz_type, opaque), base + root_at); }},
        {"a type that is its own parent",
         [&](auto &b) { put(b, color_at + offsetof(quorz_type, parent), base + color_at); }},
        {"a list of itself",
         [&](auto &b) {
             // opaque points to a cell that holds the element type. Following it takes two steps:
             // read the cell's address, subtract the base, then store the list type's own address
             // there.
             uintptr_t cell;
             std::memcpy(&cell, &b[ports_at + offsetof(quorz_type, opaque)], sizeof cell);
             put(b, cell - base, base + ports_at);
         }},
        {"a bits type of 2^21 bits",
         [&](auto &b) {
             // Follows opaque to the bits record in the same way and sets its size to 1 << 21,
             // which is 2097152.
             uintptr_t bits;
             std::memcpy(&bits, &b[wide_at + offsetof(quorz_type, opaque)], sizeof bits);
             int size = 1 << 21;
             std::memcpy(&b[bits - base + offsetof(quorz_bits_type, size)], &size, sizeof size);
         }},
        {"a node type that is no type",
         [&](auto &b) { put(b, server_at + offsetof(quorz_cs_node, type), base + root_at); }},
        {"a name table that counts one entry too many",
         [&](auto &b) { b[table_at + offsetof(quorz_hashtable, count)] += 1; }},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::vector<unsigned char> bytes = good;
        c.change(bytes);
        // Without a matching digest the file would be refused before its structure was looked at,
        // and the case would prove nothing.
        reseal(bytes);
        std::string file = dir_ + "/forged" + std::to_string(n++);
        write_bytes(file, bytes);
        SCOPED_TRACE(c.what);
        expect_refused(file, 21, file + " is not a Quorz schema file");
    }
    // The same resealing on an unchanged file is accepted.
    std::vector<unsigned char> bytes = good;
    // Guards the cases above: if reseal wrote a wrong digest, all of them would be refused for
    // that reason and still pass.
    reseal(bytes);
    write_bytes(dir_ + "/resealed", bytes);
    EXPECT_EQ(quorz_mmap_schemas((dir_ + "/resealed").c_str()), QUORZ_OK) << quorz_lasterr();
}

}  // namespace
}  // namespace schema_file_test
