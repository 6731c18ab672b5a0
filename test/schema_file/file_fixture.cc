/*
 * Gives each schema file test its own scratch folder and the helpers to fill it. Writing a schema
 * file takes two steps: write_file sets up the mapping target, then load fetches the schema from a
 * fake daemon, which fills the file. Altered copies are made by read_bytes, a change, reseal where
 * the digest must match, and write_bytes.
 */
#include "file_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "schema/file_format.h"

namespace schema_file_test {

using quorz::schema::file::digest;
using quorz::schema::file::kDigestOffset;

void FileTest::SetUp() {
    // A static local, so only the first test in the process initialises the library.
    static bool initialised = [] {
        unsetenv("QUORZ_IPC_ACCESS_FILE");
        unsetenv("ZNT_IPC_ACCESS_FILE");
        quorz_init("schema_file_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
                   MAXKEYLEN);
        return true;
    }();
    (void)initialised;
    quiet_ = std::fopen("/dev/null", "w");
    quorz_debug_stream = quiet_;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorz_schema_XXXXXX";
    // mkdtemp replaces the X characters in place, so the folder's name is read from pattern
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/schema.bin";
}

void FileTest::TearDown() {
    quorz_free_schemas();
    // rmdir removes only an empty folder, hence the files go first.
    for (const std::string &name : folder()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
    quorz_debug_stream = nullptr;
    std::fclose(quiet_);
}

int FileTest::write_file(const std::string &path, const fake::SchemaStreams &s, std::size_t size,
                         int flags, void *addr) {
    if (quorz_mmap_schemas_setup(addr, size, path.c_str(), flags) != QUORZ_OK) return QUORZ_ERR;
    return load(s);
}

int FileTest::load(const fake::SchemaStreams &s) {
    fake::Daemon d;
    d.serve([&](fake::Peer &p) { fake::serve_schema(p, s); });
    int rv = quorz_load_schemas(d.addr(), d.addrlen());
    d.join();
    return rv;
}

std::vector<unsigned char> FileTest::read_bytes(const std::string &path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void FileTest::write_bytes(const std::string &path, const std::vector<unsigned char> &bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Must follow the last change to the bytes, since the digest is computed from them as they stand.
void FileTest::reseal(std::vector<unsigned char> &bytes) {
    uint64_t d = digest(bytes.data(), bytes.size(), kDigestOffset);
    std::memcpy(bytes.data() + kDigestOffset, &d, sizeof d);
}

std::vector<std::string> FileTest::folder() const {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

}  // namespace schema_file_test
