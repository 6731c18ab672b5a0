// Loads an AAA file with the bridge's store and prints its tables in the
// written form; exit status 1 when it does not load.
#include <cstdio>

#include "aaa_store.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (quorz::aaa::aaa_load(argv[1]) != 1) return 1;
    quorz::aaa::aaa_write(stdout);
    return 0;
}
