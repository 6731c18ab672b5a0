// A mapped schema is read-only: threads look things up in it at the same
// time and each gets every answer a single thread gets. Run under
// ThreadSanitizer too, which also shows that the file's address is usable
// in a TSan process.
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.h"
#include "schema_dump.h"

namespace schema_file_test {
namespace {

using MappedSchema = FileTest;

TEST_F(MappedSchema, ThreadsLookUpAtTheSameTime) {
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK) << quorz_lasterr();
    ASSERT_EQ(quorz_mmap_schemas(path_.c_str()), QUORZ_OK) << quorz_lasterr();
    const std::string expected = sample::dump_schema();
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (std::string &s : seen) {
        threads.emplace_back([&s] {
            for (int round = 0; round < 3; ++round) s = sample::dump_schema();
        });
    }
    for (std::thread &t : threads) t.join();
    for (const std::string &s : seen) EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace schema_file_test
