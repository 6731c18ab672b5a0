// Writing the shared schema file: setup arguments, the header, the file's
// length, a load that fails while writing, and rewriting a file in use.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "file_fixture.h"
#include "schema/file_format.h"
#include "schema_dump.h"

namespace schema_file_test {
namespace {

using quorz::schema::file::Header;

using WriteFile = FileTest;

// Code 21 goes with arguments that cannot be used together or a size that is too small, and code
// 24 with a system call that failed. The texts are compared in full, so a change of wording has to
// be made here too.
TEST_F(WriteFile, SetupRefusesBadArguments) {
    struct Case {
        void *addr;
        std::size_t size;
        std::string path;
        int flags, code;
        std::string text;
    } cases[] = {
        {kAddr, 0, path_, QUORZ_MMAP_SCHEMAS_KEEP_SIZE, 21,
         "Can't give QUORZ_MMAP_SCHEMAS_KEEP_SIZE when size == 0"},
        {nullptr, 0, path_, QUORZ_MMAP_SCHEMAS_FIXED_ADDR, 21,
         "Can't give QUORZ_MMAP_SCHEMAS_FIXED_ADDR when addr == NULL"},
        {kAddr, 0, dir_ + "/no/such/dir/f", QUORZ_MMAP_SCHEMAS_FIXED_ADDR, 24,
         "Failed to open " + dir_ + "/no/such/dir/f: No such file or directory"},
        {kAddr, 100, path_, QUORZ_MMAP_SCHEMAS_KEEP_SIZE, 21,
         "Given fixed size 100 is insufficient"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quorz_mmap_schemas_setup(c.addr, c.size, c.path.c_str(), c.flags), QUORZ_ERR)
            << c.text;
        EXPECT_EQ(quorz_errno, c.code) << c.text;
        EXPECT_EQ(quorz_lasterr(), c.text);
    }
    // The last case gives a path that could be created and fails only because of its size, so this
    // also covers a refusal that has nothing to do with the path.
    EXPECT_TRUE(folder().empty()) << "nothing left behind";
}

TEST_F(WriteFile, HeaderAndLengthOfAFinishedFile) {
    // Loading first gives the process a schema, so the empty lookups after the write show that it
    // was dropped and not that there never was one.
    ASSERT_EQ(load(sample::streams()), QUORZ_OK);
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK) << quorz_lasterr();
    // The writing process has no schema left.
    EXPECT_EQ(quorz_get_nslist(nullptr), 0);
    EXPECT_EQ(quorz_str2hash("servers"), 0u);
    // The finished file stands alone: whatever name it was built under is gone.
    EXPECT_EQ(folder(), std::vector<std::string>{"schema.bin"});

    std::vector<unsigned char> bytes = read_bytes(path_);
    ASSERT_GE(bytes.size(), sizeof(Header));
    Header h;
    // The header is copied out of the byte vector, which avoids reading it through a cast pointer.
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_STREQ(h.magic, "quorz_schema");
    EXPECT_EQ(h.pointer_size, 8u);
    EXPECT_EQ(h.word_size, 4u);
    // The number reads back the same only on a machine with the writer's byte order. A
    // little-endian writer stores it as 08 07 06 05, which a big-endian reader would see as
    // 0x08070605.
    EXPECT_EQ(h.byte_order, 0x05060708u);
    EXPECT_EQ(h.address, kAddr);
    // No fixed size was asked for, so the length is recorded as 0; with one it holds that size, as
    // a later test checks.
    EXPECT_EQ(h.length, 0u);
    EXPECT_EQ(h.flags, 0x10u);
    EXPECT_EQ(h.version, 0x07030000u);
    EXPECT_EQ(h.nns, 3);
    EXPECT_EQ(h.ntree, 2);
    EXPECT_EQ(h.nmaps, 2);
    // No address of the writing process: the built-in copy is left empty.
    for (std::size_t k = offsetof(Header, types); k < sizeof(Header); ++k)
        ASSERT_EQ(bytes[k], 0) << "at " << k;
    // Whole pages, the last one in use.
    long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(bytes.size() % page, 0u);
    // A last page of nothing but zeros would mean that the file is a page longer than its contents
    // need.
    bool last_page_used = false;
    for (std::size_t k = bytes.size() - page; k < bytes.size(); ++k)
        last_page_used |= bytes[k] != 0;
    EXPECT_TRUE(last_page_used);
}

// Nothing but the schema goes into the file: the bytes of a stored value
// beyond its kind's fields are zero, not whatever the writer had there.
TEST_F(WriteFile, StoredValuesCarryNoStrayBytes) {
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK);
    std::vector<unsigned char> bytes = read_bytes(path_);
    // Once the file is mapped, the lookups below give pointers into it. Subtracting kAddr turns
    // such a pointer into a file offset: a value at kAddr + 0x200 is compared with the bytes from
    // 0x200 on.
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK);
    auto at = [&](const void *p) {
        return bytes.data() + (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(kAddr));
    };
    // A value of a 16-bit kind: its kind word and two payload bytes.
    auto expect_only_uint16 = [&](const quorz_value_t *v, uint16_t want, const char *what) {
        // Zeroing before the two assignments makes the padding and the unused part of the union
        // zero in the expected value, so memcmp can compare all of it.
        quorz_value_t expected;
        std::memset(&expected, 0, sizeof expected);
        expected.type = C_UINT16;
        expected.val.u16 = want;
        EXPECT_EQ(std::memcmp(at(v), &expected, sizeof expected), 0) << what;
    };
    const quorz_cs_node *port = quorz_find_cs_node_path(nullptr, "/servers/server/port");
    const quorz_cs_node *tags = quorz_find_cs_node_path(nullptr, "/servers/server/tags");
    // The checks below follow these pointers, so a missing node or default has to stop the test
    // here.
    ASSERT_TRUE(port && port->defval && tags && tags->defval);
    expect_only_uint16(port->defval, 80, "a default");
    // The items are stored apart from the list value that points at them, so each needs its own
    // check. The size is asserted first because both are then indexed.
    ASSERT_EQ(tags->defval->val.list.size, 2u);
    expect_only_uint16(&tags->defval->val.list.ptr[0], 80, "a list item");
    expect_only_uint16(&tags->defval->val.list.ptr[1], 443, "a list item");
}

TEST_F(WriteFile, FixedSizeIsTheFileLengthOrTheLoadFails) {
    ASSERT_EQ(write_file(path_, sample::streams(), 8192,
                         QUORZ_MMAP_SCHEMAS_KEEP_SIZE | QUORZ_MMAP_SCHEMAS_FIXED_ADDR),
              QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 21);
    EXPECT_STREQ(quorz_lasterr(), "Given fixed size 8192 is insufficient");
    EXPECT_TRUE(folder().empty());

    // With pages of 4096 bytes this is 244 pages and 576 bytes, so rounding the length up to whole
    // pages would show.
    const std::size_t size = 1000000;  // not a whole number of pages
    ASSERT_EQ(write_file(path_, sample::streams(), size,
                         QUORZ_MMAP_SCHEMAS_KEEP_SIZE | QUORZ_MMAP_SCHEMAS_FIXED_ADDR),
              QUORZ_OK)
        << quorz_lasterr();
    std::vector<unsigned char> bytes = read_bytes(path_);
    EXPECT_EQ(bytes.size(), size);
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_EQ(h.length, size);
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK) << quorz_lasterr();
    // The dump is taken as text before the next load, so the comparison is between the schema from
    // the file and the one loaded directly from the same streams.
    std::string mapped = sample::dump_schema();
    ASSERT_EQ(load(sample::streams()), QUORZ_OK);
    EXPECT_EQ(mapped, sample::dump_schema());
}

TEST_F(WriteFile, AFailedLoadLeavesThePreviousFile) {
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK);
    // The bytes are kept to show that the failed write changed nothing in the old file, not merely
    // that a file of that name still exists.
    std::vector<unsigned char> before = read_bytes(path_);
    fake::SchemaStreams bad = sample::streams();
    bad.namespaces.insert(bad.namespaces.begin() + 1, fake::root(77));  // a dangling index
    ASSERT_EQ(write_file(path_, bad), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 18);
    EXPECT_STREQ(quorz_lasterr(), "Bad schema data");
    EXPECT_EQ(read_bytes(path_), before);
    EXPECT_EQ(folder(), std::vector<std::string>{"schema.bin"});
    EXPECT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK) << quorz_lasterr();
}

// A union among its own members loads (its conversions would never end),
// but no reader would take it from a file: it is not written.
TEST_F(WriteFile, ASchemaReadersWouldRefuseIsNotWritten) {
    fake::SchemaStreams s = sample::streams();
    auto &n = s.namespaces;
    // The member list has one entry, a tuple of namespace and name that names the union itself.
    // The empty list at the end is the tail that closes a proper list in the external term format.
    n.insert(n.begin() + 1, fake::type("union", "loop-t", 0, "", [](ei_x_buff *x) {
                 ei_x_encode_list_header(x, 1);
                 ei_x_encode_tuple_header(x, 2);
                 ei_x_encode_ulong(x, sample::kNsA);
                 ei_x_encode_binary(x, "loop-t", 6);
                 ei_x_encode_empty_list(x);
             }));
    // The plain load has to succeed, or the error below could come from loading and not from the
    // check made for writing.
    ASSERT_EQ(load(s), QUORZ_OK);
    EXPECT_EQ(write_file(path_, s), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 18);
    EXPECT_STREQ(quorz_lasterr(), "Bad schema data");
    EXPECT_TRUE(folder().empty());
}

// The descriptor stays bound to the file it opened, whatever the path names later. If the writer
// changed that file in place, the bytes or the length seen through the descriptor would change;
// putting a new file under the name leaves both alone.
TEST_F(WriteFile, RewritingKeepsTheFileThatIsInUse) {
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK);
    // A reader's view of the file: the same file as a mapping would have.
    int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> before = read_bytes(path_);
    ASSERT_EQ(write_file(path_, sample::streams(true)), QUORZ_OK);
    std::vector<unsigned char> seen(before.size());
    ASSERT_EQ(pread(fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
    struct stat st;
    // The size is asked of the descriptor and not of the path, which by now names the new file.
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(seen, before);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), before.size());
    EXPECT_NE(read_bytes(path_), before) << "the new file is in place";
}

TEST_F(WriteFile, WithoutAFixedAddressTheFileRecordsWhereItWasMapped) {
    ASSERT_EQ(write_file(path_, sample::streams(), 0, 0, nullptr), QUORZ_OK) << quorz_lasterr();
    Header h;
    // The vector returned by read_bytes lives until the end of this statement, so its data may be
    // used inside the call but not kept.
    std::memcpy(&h, read_bytes(path_).data(), sizeof h);
    EXPECT_NE(h.address, nullptr);
    EXPECT_EQ(h.flags, 0u);
    // The range is free again in this process.
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK) << quorz_lasterr();
    // The file starts with its header, so a node in it lies strictly above the recorded address.
    EXPECT_EQ(reinterpret_cast<void *>(quorz_find_cs_root(sample::kNsA)) > h.address, true);
}

TEST_F(WriteFile, ASecondSetupReplacesTheFirst) {
    std::string first = dir_ + "/first.bin";
    ASSERT_EQ(quorz_mmap_schemas_setup(kAddr, 0, first.c_str(), QUORZ_MMAP_SCHEMAS_FIXED_ADDR),
              QUORZ_OK);
    // Setup already creates a file in the folder, before any schema is loaded.
    EXPECT_EQ(folder().size(), 1u) << "the file being built";
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK) << quorz_lasterr();
    // Neither the first setup's unfinished file nor first.bin is left once the second path has
    // been written.
    EXPECT_EQ(folder(), std::vector<std::string>{"schema.bin"});
}

TEST_F(WriteFile, SetupOnAnAddressInUseFails) {
    long page = sysconf(_SC_PAGESIZE);
    // One page held at kAddr is enough to block the range. MAP_FIXED_NOREPLACE fails on a clash
    // where MAP_FIXED would replace the old mapping, but a kernel that does not know the flag
    // takes the address as a hint, so the result is compared with kAddr itself.
    void *taken =
        mmap(kAddr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(taken, kAddr);
    EXPECT_EQ(quorz_mmap_schemas_setup(kAddr, 0, path_.c_str(), QUORZ_MMAP_SCHEMAS_FIXED_ADDR),
              QUORZ_ERR);
    EXPECT_EQ(quorz_errno, 24);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The text between the two checked pieces is left open.
    EXPECT_EQ(std::string(quorz_lasterr()).rfind("Failed to mmap ", 0), 0u) << quorz_lasterr();
    EXPECT_NE(std::string(quorz_lasterr()).find("at 0x30000000: File exists"), std::string::npos)
        << quorz_lasterr();
    // The page is given back because other tests in this process map at kAddr too.
    munmap(taken, page);
    EXPECT_TRUE(folder().empty());
}

}  // namespace
}  // namespace schema_file_test
