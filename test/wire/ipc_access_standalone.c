/* Links the stand-alone ipc_access object with nothing of libquorz: the
   module must need only the C library and libcrypto. */
#include <quorz/ipc_access.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    char buf[64];
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    if (quorz_ipc_access_get_secret(buf, sizeof buf) != 0) return 1;
    setenv("QUORZ_IPC_ACCESS_FILE", "/nonexistent/secret", 1);
    if (quorz_ipc_access_get_secret(buf, sizeof buf) != -1) return 2;
    printf("%s\n", buf);
    return 0;
}
