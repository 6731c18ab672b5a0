// Initialises the library with DEBUG output on stderr and reports whether it
// holds an access secret and the first hello byte it would send.
#include <quorz/core.h>

#include <cstdio>

int main() {
    quorz_init("secret_probe", stderr, QUORZ_LOG_DEBUG, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    std::fflush(stderr);
    std::printf("secret: %s\n", quorz_ipc_access_secret ? "set" : "none");
    return 0;
}
