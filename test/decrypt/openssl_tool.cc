/*
 * Runs the openssl command on temporary files and returns what it writes as a byte string.
 * Encryption and base64 both build an argument string and hand it to run_openssl, which makes a
 * Scratch folder, writes the input there, runs the command through the shell and reads the output
 * before the folder is removed. Keys and IVs go on the command line as hex. A failing command ends
 * in a std::runtime_error.
 */
#include "openssl_tool.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace decrypt_test {
namespace {

namespace fs = std::filesystem;

// A temporary folder holding one command's input and output files.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "decrypt_test.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const char *name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

void write_bytes(const std::string &path, const std::string &bytes) {
    // The stream is a temporary that closes at the end of this statement, so the file is written
    // out before openssl opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs the openssl command with args, reading input and returning its output.
std::string run_openssl(const std::string &args, const std::string &input) {
    Scratch scratch;
    std::string in = scratch.path("in"), out = scratch.path("out");
    write_bytes(in, input);
    std::string command =
        std::string(OPENSSL_PROGRAM) + " " + args + " -in '" + in + "' -out '" + out + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return read_bytes(out);
}

}  // namespace

std::string to_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string openssl_encrypt(const std::string &cipher, const std::string &key,
                            const std::string &iv, const std::string &plain) {
    return run_openssl("enc -" + cipher + " -K " + to_hex(key) + " -iv " + to_hex(iv), plain);
}

std::string openssl_base64(const std::string &bytes) {
    return run_openssl("base64", bytes);
}

}  // namespace decrypt_test
