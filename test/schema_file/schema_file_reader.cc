// schema_file_reader FILE: maps the shared schema file and prints every lookup
// answer of the schema (schema_dump.h) on standard output, after a line
// "mapped N" with the value of quorz_hashtables_mmapped. Exit status 2 with
// the error on standard error when the file is refused.
#include <quorz/core.h>
#include <quorz/schema.h>

#include <cstdio>

#include "schema_dump.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 1;
    }
    quorz_init("schema_file_reader", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    if (quorz_mmap_schemas(argv[1]) != QUORZ_OK) {
        std::fprintf(stderr, "%d %s\n", quorz_errno, quorz_lasterr());
        return 2;
    }
    std::printf("mapped %d\n", quorz_hashtables_mmapped);
    std::fputs(sample::dump_schema().c_str(), stdout);
    quorz_free_schemas();
    return 0;
}
