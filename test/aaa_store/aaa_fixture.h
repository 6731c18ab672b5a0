// A fresh temporary folder holding the AAA file for each test, a clean store
// pointed at it, and tables to write.
#ifndef QUORZ_TEST_AAA_FIXTURE_H
#define QUORZ_TEST_AAA_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "aaa_store.h"

namespace aaa_test {

using namespace quorz::aaa;

// The whole content of a file, or "<missing>" when it cannot be opened.
std::string read_file(const std::string &path);
// Creates or replaces a file with exactly these bytes.
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// A few records of each kind, every field set and writable.
Tables sample_tables();
// Every table at its capacity, with varied numbers and texts.
Tables full_tables();
// An ops check accepting every text except "bad".
bool ops_not_bad(RuleKind kind, std::string_view text);

class AaaStoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The path of a file in the test's folder.
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // What the store wrote to its log stream so far.
    std::string log_text();

    std::string dir_;
    std::FILE *log_ = nullptr;
};

}  // namespace aaa_test

#endif
