/* Includes every public header as C11 and calls a few entry points. */
#include <quorz/quorz.h>
#include <quorz/core.h>
#include <quorz/decrypt.h>
#include <quorz/dp.h>
#include <quorz/export.h>
#include <quorz/hashtable.h>
#include <quorz/instance_id.h>
#include <quorz/ipc_access.h>
#include <quorz/maapi.h>
#include <quorz/path.h>
#include <quorz/schema.h>
#include <quorz/type.h>
#include <quorz/value.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

int main(void) {
    quorz_value_t v, copy;
    quorz_init("c_api_test", NULL, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    check(strcmp(quorz_daemon_name, "c_api_test") == 0, "daemon name stored");
    check(strcmp(quorz_strerror(QUORZ_ERR_BADTYPE), "item has a bad/wrong type") == 0,
          "strerror");
    quorz_errno = 0;
    check(quorz_errno == 0, "quorz_errno is an lvalue");

    v.type = C_BUF;
    v.val.buf.size = 3;
    v.val.buf.ptr = (unsigned char *)"abc";
    check(quorz_value_dup(&v, &copy) == &copy, "dup");
    check(quorz_value_equal(&v, &copy) == 1, "equal after dup");
    quorz_free_value(&copy);
    check(copy.type == C_NOEXISTS, "freed value is empty");

    check(quorz_mmap_schemas("/nonexistent/quorz.schema") == QUORZ_ERR &&
              quorz_errno == QUORZ_ERR_OS,
          "mapping a missing schema file fails");
    check(quorz_mmap_schemas_setup(NULL, 0, "/nonexistent/quorz.schema",
                                   QUORZ_MMAP_SCHEMAS_FIXED_ADDR) == QUORZ_ERR &&
              quorz_errno == QUORZ_ERR_PROTOUSAGE,
          "schema file setup without an address for a fixed address fails");

    if (failures == 0) printf("c_api: all checks passed\n");
    return failures != 0;
}
