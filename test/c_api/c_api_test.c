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

/* Checks that the public headers compile as C and that calls which need no daemon give the right
   results. The main function works through separate blocks, and where a call wants a socket it
   passes -1, so the expected outcome is mostly a particular error code. Results go through one
   helper that adds to this counter and carries on, so a single run reports all failed checks, and
   the counter decides the exit status at the end. */
static int failures = 0;

/* The entry points of actions, validation points, authentication events,
   access checks and error messages: taking their addresses makes a missing
   export a link failure. */
typedef void (*any_fn)(void);
/* The casts drop the real signatures, so these pointers may be compared with NULL but must not be
   called through any_fn. */
static const any_fn dp_session_api[] = {
    (any_fn)quorz_action_set_fd,
    (any_fn)quorz_action_reply_values,
    (any_fn)quorz_action_reply_command,
    (any_fn)quorz_action_reply_rewrite,
    (any_fn)quorz_action_reply_rewrite2,
    (any_fn)quorz_action_reply_completion,
    (any_fn)quorz_action_reply_enum,
    (any_fn)quorz_action_delayed_reply_ok,
    (any_fn)quorz_action_delayed_reply_error,
    (any_fn)quorz_action_set_timeout,
    (any_fn)quorz_action_set_error,
    (any_fn)quorz_action_set_error_code,
    (any_fn)quorz_action_set_error_info,
    (any_fn)quorz_delayed_reply_validation_warn,
    (any_fn)quorz_auth_seterr,
    (any_fn)quorz_access_reply_result,
    (any_fn)quorz_authorization_set_timeout,
    (any_fn)quorz_error_seterr,
};

/* Does not stop the program, so code after a failed check still runs and must cope with that
   failure. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

int main(void) {
    quorz_value_t v, copy;
    /* Comes before the other library calls; the log stream may be NULL here because logging is
       silent. */
    quorz_init("c_api_test", NULL, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    check(strcmp(quorz_daemon_name, "c_api_test") == 0, "daemon name stored");
    check(strcmp(quorz_strerror(QUORZ_ERR_BADTYPE), "item has a bad/wrong type") == 0,
          "strerror");
    /* The assignment is the real test: it compiles only if quorz_errno, whatever it expands to,
       can be written to. */
    quorz_errno = 0;
    check(quorz_errno == 0, "quorz_errno is an lvalue");

    v.type = C_BUF;
    v.val.buf.size = 3;
    /* Points at a string literal, so v must not be passed to quorz_free_value; only the copy is
       freed below, after the comparison that still needs it. */
    v.val.buf.ptr = (unsigned char *)"abc";
    check(quorz_value_dup(&v, &copy) == &copy, "dup");
    check(quorz_value_equal(&v, &copy) == 1, "equal after dup");
    quorz_free_value(&copy);
    check(copy.type == C_NOEXISTS, "freed value is empty");

    {
        size_t i;
        struct quorz_auth_ctx actx;
        struct quorz_errinfo info;
        for (i = 0; i < sizeof dp_session_api / sizeof dp_session_api[0]; i++)
            check(dp_session_api[i] != NULL, "session entry point");
        /* The success and failure members of an authentication share storage. */
        memset(&actx, 0, sizeof actx);
        /* Writing 7 to one member and reading 7 from the other shows that both lie at the same
           place in the union. */
        actx.fail_code = 7;
        check(actx.group_count == 7, "auth outcome union");
        memset(&info, 0, sizeof info);
        info.info.generic.param_count = 0;
        check(info.tctx == NULL, "errinfo");
    }

    /* Notification contexts, events and HA: what works without a daemon. */
    {
        struct quorz_event_notification ev;
        struct quorz_notification_ctx nctx;
        struct quorz_ip src;
        memset(&ev, 0, sizeof ev);
        ev.type = QUORZ_EVENT_SNMP;
        quorz_free_event_notification(&ev);
        /* The socket is -1 as well, yet the error text must be about the interval, so the
           arguments have to be checked before the socket is used. */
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

    {
        /* The management API from C: its records and a call that needs no
           daemon. */
        struct quorz_ip src;
        struct maapi_identification ident = {NULL, NULL, NULL, NULL};
        quorz_attr_value_t attr;
        memset(&src, 0, sizeof src);
        src.af = 2;
        attr.attr = 1;
        attr.v.type = C_NOEXISTS;
        check(ident.ident1 == NULL && attr.attr == 1 && src.af == 2, "maapi records");
        check(maapi_close(-1) == QUORZ_ERR && quorz_errno == QUORZ_ERR_OS, "maapi_close(-1)");
    }
    check(quorz_mmap_schemas("/nonexistent/quorz.schema") == QUORZ_ERR &&
              quorz_errno == QUORZ_ERR_OS,
          "mapping a missing schema file fails");
    /* The file is missing here too, but the expected code is QUORZ_ERR_PROTOUSAGE and not
       QUORZ_ERR_OS: the NULL address must be refused before the file is opened. */
    check(quorz_mmap_schemas_setup(NULL, 0, "/nonexistent/quorz.schema",
                                   QUORZ_MMAP_SCHEMAS_FIXED_ADDR) == QUORZ_ERR &&
              quorz_errno == QUORZ_ERR_PROTOUSAGE,
          "schema file setup without an address for a fixed address fails");

    {
        /* Cursors, queries and the other operations' records from C. A cursor
           is made without a request; one never stepped is released quietly. */
        struct maapi_cursor mc;
        struct maapi_rollback_entry rollbacks[2];
        struct maapi_template_var var = {"name", "value"};
        union maapi_query_result_entry entry;
        maapi_query_result_t chunk;
        char *texts[1] = {NULL};
        /* Goes in as the number of slots in rollbacks and must still be 2 after the failed call. */
        int count = 2;
        check(maapi_init_cursor(-1, 3, &mc, "/servers/server{%d}", 1) == QUORZ_OK &&
                  mc.n == -1 && mc.isrel == 0 && mc.cursor_id >= 1,
              "maapi_init_cursor");
        mc.n = 0;
        maapi_destroy_cursor(&mc);
        check(mc.prev == NULL && mc.path == NULL, "maapi_destroy_cursor");
        /* The key's brace is not closed, so the path is rejected and no cursor is left to destroy. */
        check(maapi_init_cursor(-1, 3, &mc, "/a{") == QUORZ_ERR &&
                  quorz_errno == QUORZ_ERR_BADPATH,
              "maapi_init_cursor of a bad path");
        entry.str = texts;
        memset(&chunk, 0, sizeof chunk);
        chunk.type = QUERY_AS_STRING;
        chunk.results = &entry;
        check(chunk.results[0].str[0] == NULL && var.value[0] == 'v', "query records");
        check(maapi_start_phase(-1, 3, 0) == QUORZ_ERR && quorz_errno == QUORZ_ERR_PROTOUSAGE,
              "maapi_start_phase(3)");
        check(maapi_list_rollbacks(-1, rollbacks, &count) == QUORZ_ERR && count == 2,
              "maapi_list_rollbacks on no socket");
        /* These values are compiled into programs that use the header, so changing one would break
           programs already built. */
        check(MAAPI_ITER_STOP == 1 && MAAPI_ITER_CONTINUE == 3 && MAAPI_ITER_SUSPEND == 4,
              "iteration verdicts");
    }

    if (failures == 0) printf("c_api: all checks passed\n");
    return failures != 0;
}
