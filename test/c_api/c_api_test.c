/* Includes every public header as C11 and calls a few entry points. */
#include <quorz/quorz.h>
#include <quorz/core.h>
#include <quorz/decrypt.h>
#include <quorz/dp.h>
#include <quorz/events.h>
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

    /* Notification contexts, events and HA: what works without a daemon. */
    {
        struct quorz_event_notification ev;
        struct quorz_notification_ctx nctx;
        struct quorz_ip src;
        memset(&ev, 0, sizeof ev);
        ev.type = QUORZ_EVENT_SNMP;
        quorz_free_event_notification(&ev);
        check(quorz_events_connect(-1, NULL, 0, QUORZ_EVENT_HEARTBEAT) == QUORZ_ERR,
              "heartbeat without its interval");
        check(strcmp(quorz_lasterr(), "Need heartbeat interval") == 0, "events connect text");
        memset(&nctx, 0, sizeof nctx);
        memset(&src, 0, sizeof src);
        src.af = 2;
        src.ip.v4.s_addr = 0x0100007f;
        check(quorz_notification_set_snmp_src_addr(&nctx, &src) == QUORZ_OK, "source address");
        check(nctx.snmp_src_af == 2 && nctx.snmp_src_addr[0] == 127, "source address copied");
        check(quorz_notification_set_fd(&nctx, 7) == QUORZ_OK && nctx.fd == 7, "set fd");
        check(sizeof(struct quorz_snmp_varbind) > 256 + 4 * QUORZ_MAX_OID_LEN, "varbind size");
    }

    if (failures == 0) printf("c_api: all checks passed\n");
    return failures != 0;
}
