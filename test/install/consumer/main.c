/*
 * Initialises the library, then prints the message for one error code.
 */
#include <quorz/quorz.h>
#include <stdio.h>

int main(void) {
    quorz_init("consumer", NULL, 0, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    printf("%s\n", quorz_strerror(QUORZ_ERR_BADPATH));
    return 0;
}
