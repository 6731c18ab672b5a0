// Rows of XPath paths, progress reports, templates, upgrade, start phases,
// the daemon's administration, SNMP traps, the schema file path, the
// encryption keys and the children of mount points.
#include <cstdio>

#include "case_util.h"
#include "wire/ops.h"

namespace mtest {

namespace {

// An enumeration value, which the requests below show as a pair of type number and value: level(2)
// is expected as {28,2}.
quorz_value_t level(int32_t v) {
    quorz_value_t x{};
    x.type = C_ENUM_VALUE;
    x.val.enumvalue = v;
    return x;
}

// Gives the va_list form of the call an argument list to take: the row below passes "users{%s}"
// and "bob" and expects [users,{<<"bob">>}]. The result is held in r because va_end has to run
// before the function returns.
int v_aaa_reload_path(int fd, int sync, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = maapi_vaaa_reload_path(fd, sync, fmt, ap);
    va_end(ap);
    return r;
}

// The installed key groups and a digest of their bytes.
std::string keys_text() {
    const quorz_crypto_keys_rec &k = quorz_crypto_keys;
    // A plain sum over four of the arrays, whatever the order of their bytes. For keys_reply() it
    // is 8*1 + 8*4 + 16*5 + 32*7 = 344; the groups filled with 2, 3 and 6 are left out of it.
    unsigned sum = 0;
    for (unsigned char b : k.des3_key1) sum += b;
    for (unsigned char b : k.des3_iv) sum += b;
    for (unsigned char b : k.aes_key) sum += b;
    for (unsigned char b : k.aes256_key) sum += b;
    return str(k.des3_keys_present, k.aes_key_present, k.aes256_key_present, sum);
}

// Text of a binary that holds the same byte n times: bytes_term(3, 7) gives <<7,7,7>>, and n = 0
// gives <<>>.
std::string bytes_term(int n, int value) {
    std::string s = "<<";
    for (int k = 0; k < n; ++k) s += (k ? "," : "") + std::to_string(value);
    return s + ">>";
}

// A full set of keys in groups of 8, 16 or 32 bytes. Each group repeats a number of its own, from
// 1 to 7, so its bytes can be told from another's. The string is static because the caller gets a
// pointer into it.
const char *keys_reply() {
    static const std::string t = "{" + bytes_term(8, 1) + "," + bytes_term(8, 2) + "," +
                                 bytes_term(8, 3) + "," + bytes_term(8, 4) + "," +
                                 bytes_term(16, 5) + "," + bytes_term(16, 6) + "," +
                                 bytes_term(32, 7) + "}";
    return t.c_str();
}

// Lowers the presence flags only; the key bytes stay. quorz_crypto_keys is global to the process,
// so without this a row could see flags raised by an earlier install and pass although its own
// call set nothing.
void clear_keys() {
    quorz_crypto_keys.des3_keys_present = 0;
    quorz_crypto_keys.aes_key_present = 0;
    quorz_crypto_keys.aes256_key_present = 0;
}

}  // namespace

// Each row gives a name, the request the library should send, the reply served to it, the call,
// and the text the call must produce, which begins with the return code. The bad-reply tests look
// rows up by name, so a rename here breaks them. They also repeat a row's call with a different
// allocation failing each time, so a call must start from fresh outputs, cope with failure and
// release what it was given.
std::vector<Case> admin_cases() {
    return {
        {"xpath2kpath",
         {MAAPI_XPATH2HKP, kNone, false, "<<\"/servers/server[name='www']\">>"},
         ok("[{<<\"www\">>},[1|2],[1|3]]"),
         [](int fd) {
             quorz_hkeypath_t *kp = nullptr;
             int r = maapi_xpath2kpath(fd, "/servers/server[name='www']", &kp);
             // The reply lists the path from its deepest part upwards and the text reads the other
             // way: {<<"www">>},[1|2],[1|3] becomes /tag<3>/tag<2>{www}. The text has to be made
             // before the path is freed.
             std::string s = kp ? kpath(kp) : "(null)";
             quorz_free_hkeypath(kp);
             return with(r, s);
         },
         "0 /tag<3>/tag<2>{www}"},
        {"xpath2kpath_th",
         {MAAPI_XPATH2HKP_TH, kTh, false, "<<\"/a\">>"},
         ok("[[1|3]]"),
         [](int fd) {
             quorz_hkeypath_t *kp = nullptr;
             int r = maapi_xpath2kpath_th(fd, kTh, "/a", &kp);
             std::string s = kp ? kpath(kp) : "(null)";
             quorz_free_hkeypath(kp);
             return with(r, s);
         },
         "0 /tag<3>"},

        // --- Services, progress and templates ---
        {"report_progress_th",
         {MAAPI_REPORT_PROGRESS_TH, kTh, false,
          "{{28,2},\"deploying\",\"step 1\",[services,s,{<<\"x\">>}],0}"},
         ok(),
         [](int fd) {
             // The four progress rows expect the same operation and differ in which slots are
             // filled. Here both the second text and the path are given, and the %s key becomes
             // the tuple {<<"x">>} in the path.
             quorz_value_t l = level(2);
             return rv(maapi_report_progress_th(fd, kTh, &l, "deploying", "step 1",
                                                "/services/s{%s}", "x"));
         },
         "0"},
        {"report_progress_th_root",
         {MAAPI_REPORT_PROGRESS_TH, kTh, false, "{{28,1},\"m\",undefined,[],0}"},
         ok(),
         [](int fd) {
             quorz_value_t l = level(1);
             // The null text is sent as undefined, and having no path gives the empty list.
             return rv(maapi_report_progress_th_root(fd, kTh, &l, "m", nullptr));
         },
         "0"},
        {"report_progress_msg_th",
         {MAAPI_REPORT_PROGRESS_TH, kTh, false, "{{28,1},\"m\",undefined,[s],0}"},
         ok(),
         [](int fd) {
             quorz_value_t l = level(1);
             return rv(maapi_report_progress_msg_th(fd, kTh, &l, "m", "/s"));
         },
         "0"},
        {"report_progress_msg_th_root",
         {MAAPI_REPORT_PROGRESS_TH, kTh, false, "{{28,3},\"done\",undefined,[],0}"},
         ok(),
         [](int fd) {
             quorz_value_t l = level(3);
             return rv(maapi_report_progress_msg_th_root(fd, kTh, &l, "done"));
         },
         "0"},
        {"znt_write_service_log_entry",
         {MAAPI_ZNT_WRITE_SERVICE_LOG_ENTRY, kNone, false, "{[s],0,\"m\",{28,1},{28,2}}"},
         ok(),
         [](int fd) {
             // Two different levels, so a swap would show: the request must carry {28,1} before
             // {28,2}. The path comes last in the call but first in the request.
             quorz_value_t a = level(1), b = level(2);
             return rv(maapi_znt_write_service_log_entry(fd, "m", &a, &b, "/s"));
         },
         "0"},
        {"znt_apply_template",
         {MAAPI_ZNT_APPLY_TEMPLATE, kTh, false,
          "{<<\"t1\">>,[s],[{<<\"a\">>,<<\"1\">>},{<<\"b\">>,<<\"2\">>}],undefined,false,true}"},
         ok("ok"),
         [](int fd) {
             maapi_template_var vars[] = {{"a", "1"}, {"b", "2"}};
             return rv(maapi_znt_apply_template(fd, kTh, "t1", vars, 2, 0, "/s"));
         },
         "0"},
        {"znt_shared_apply_template",
         {MAAPI_ZNT_APPLY_TEMPLATE, kTh, true, "{<<\"t1\">>,[s],[],undefined,true,false}"},
         ok(),
         [](int fd) {
             // No variables, passed as a null array with count 0, become the empty list. The
             // relative path "s" is expected as [s], just like "/s" in the row above.
             return rv(maapi_znt_shared_apply_template(fd, kTh, "t1", nullptr, 0, 1, "s"));
         },
         "0"},
        {"znt_get_templates",
         {MAAPI_ZNT_TEMPLATES, kNone, false, nullptr},
         ok("[<<\"a\">>,b]"),
         [](int fd) {
             char **names = nullptr;
             int n = -1;
             int r = maapi_znt_get_templates(fd, &names, &n);
             std::string s = std::to_string(n);
             // The array is read only after success, hence the test of r in the loop. The caller
             // owns both the strings and the array, so each string is copied into s and then
             // freed, and the array goes last.
             for (int k = 0; r == QUORZ_OK && k < n; ++k) {
                 s += " " + text(names[k]);
                 std::free(names[k]);
             }
             if (r == QUORZ_OK) std::free(names);
             return with(r, s);
         },
         "0 2 a b",
         -1},

        // --- Upgrade, start phases and the daemon ---
        {"init_upgrade",
         {MAAPI_INIT_UPGRADE, kNone, false, "{30,0}"},
         ok(),
         [](int fd) { return rv(maapi_init_upgrade(fd, 30, 0)); },
         "0"},
        {"perform_upgrade",
         {MAAPI_PERFORM_UPGRADE, kNone, false, "[<<\"/d1\">>,<<\"/d2\">>]"},
         ok(),
         [](int fd) {
             const char *dirs[] = {"/d1", "/d2"};
             return rv(maapi_perform_upgrade(fd, dirs, 2));
         },
         "0"},
        {"commit_upgrade",
         {MAAPI_COMMIT_UPGRADE, kNone, false, nullptr},
         ok(),
         [](int fd) { return rv(maapi_commit_upgrade(fd)); },
         "0"},
        {"abort_upgrade",
         {MAAPI_ABORT_UPGRADE, kNone, false, nullptr},
         ok(),
         [](int fd) { return rv(maapi_abort_upgrade(fd)); },
         "0"},
        {"start_phase",
         {MAAPI_START_PHASE, kNone, false, "{2,1}"},
         ok(),
         [](int fd) { return rv(maapi_start_phase(fd, 2, 1)); },
         "0"},
        {"wait_start",
         {MAAPI_WAIT_START, kNone, false, "2"},
         ok(),
         [](int fd) { return rv(maapi_wait_start(fd, 2)); },
         "0"},
        {"reload_config",
         {MAAPI_RELOAD_CONFIG, kNone, false, nullptr},
         ok(),
         [](int fd) { return rv(maapi_reload_config(fd)); },
         "0"},
        // The daemon closing the socket in answer is its stopping.
        {"stop",
         {MAAPI_STOP, kNone, false, "1"},
         ok(),
         [](int fd) { return rv(maapi_stop(fd, 1)); },
         "0",
         QUORZ_OK},
        {"aaa_reload",
         {MAAPI_AAA_RELOAD, kNone, false, "1"},
         ok(),
         [](int fd) { return rv(maapi_aaa_reload(fd, 1)); },
         "0"},
        {"aaa_reload_path",
         {MAAPI_AAA_RELOAD_PATH, kNone, false, "{1,[aaa,users],0}"},
         ok(),
         [](int fd) { return rv(maapi_aaa_reload_path(fd, 1, "/aaa/users")); },
         "0"},
        {"vaaa_reload_path of a relative path",
         {MAAPI_AAA_RELOAD_PATH, kNone, false, "{0,[users,{<<\"bob\">>}],0}"},
         ok(),
         [](int fd) { return rv(v_aaa_reload_path(fd, 0, "users{%s}", "bob")); },
         "0"},
        {"reopen_logs",
         {MAAPI_REOPEN_LOGS, kNone, false, nullptr},
         ok(),
         [](int fd) { return rv(maapi_reopen_logs(fd)); },
         "0"},
        {"rebind_listener",
         {MAAPI_REBIND_LISTENER, kNone, false, "3"},
         ok(),
         [](int fd) { return rv(maapi_rebind_listener(fd, 3)); },
         "0"},
        {"clear_opcache",
         {MAAPI_CLEAR_OPCACHE, kNone, false, "{[servers],0}"},
         ok(),
         [](int fd) { return rv(maapi_clear_opcache(fd, "/servers")); },
         "0"},
        {"clear_opcache of everything",
         {MAAPI_CLEAR_OPCACHE, kNone, false, "{[],0}"},
         ok(),
         [](int fd) { return rv(maapi_clear_opcache(fd, nullptr)); },
         "0"},
        {"snmpa_reload",
         {MAAPI_SNMPA_RELOAD, kNone, false, "1"},
         ok(),
         [](int fd) { return rv(maapi_snmpa_reload(fd, 1)); },
         "0"},
        {"netconf_ssh_call_home",
         {MAAPI_NETCONF_SSH_CALL_HOME, kNone, false, "{{10,0,0,1},4334}"},
         ok(),
         [](int fd) {
             quorz_value_t a{};
             a.type = C_IPV4;
             // inet_pton stores the four bytes in network order, and the request shows them as
             // {10,0,0,1}. The port is passed as an ordinary number, without htons.
             inet_pton(AF_INET, "10.0.0.1", &a.val.ip);
             return rv(maapi_netconf_ssh_call_home(fd, &a, 4334));
         },
         "0"},
        {"restart_node",
         {MAAPI_RESTART_NODE, kNone, false, nullptr},
         ok(),
         [](int fd) { return rv(maapi_restart_node(fd)); },
         "0"},
        {"disconnect_remote",
         {MAAPI_DISCONNECT_REMOTE, kNone, false, "<<\"10.0.0.9\">>"},
         ok(),
         [](int fd) { return rv(maapi_disconnect_remote(fd, "10.0.0.9")); },
         "0"},
        {"disconnect_sockets",
         {MAAPI_DISCONNECT_SOCKETS, kNone, false, "[4,5]"},
         ok(),
         [](int fd) {
             int socks[] = {4, 5};
             return rv(maapi_disconnect_sockets(fd, socks, 2));
         },
         "0"},
        {"snmp_send_trap",
         {MAAPI_SNMP_SEND_TRAP, kNone, false,
          "{<<\"linkUp\">>,<<\"ctx\">>,<<\"agent\">>,[{<<\"sysName\">>,<<\"x\">>},{[1,3,6],5},"
          "{<<\"ifIndex\">>,[2],{12,7}}]}"},
         ok(),
         [](int fd) {
             static quorz_snmp_varbind vb[3];
             // The array is static and keeps its contents between runs, so each element is reset
             // before it is filled: fields that its kind does not use are then zero, not left from
             // an earlier run.
             vb[0] = {};
             vb[0].type = QUORZ_SNMP_VARIABLE;
             std::snprintf(vb[0].name, sizeof vb[0].name, "sysName");
             vb[0].val = buf("x");
             vb[1] = {};
             // Named by number instead of text: oid_len says how many entries of oid count, so 1,
             // 3, 6 with length 3 become [1,3,6]. The value 5 is sent bare.
             vb[1].type = QUORZ_SNMP_OID;
             vb[1].oid[0] = 1;
             vb[1].oid[1] = 3;
             vb[1].oid[2] = 6;
             vb[1].oid_len = 3;
             vb[1].val = i32(5);
             vb[2] = {};
             // Name and row index together make a triple, here with the one-element index [2]. The
             // unsigned value is expected with its type number, {12,7}, unlike the signed 5 above.
             vb[2].type = QUORZ_SNMP_COL_ROW;
             std::snprintf(vb[2].name, sizeof vb[2].name, "ifIndex");
             vb[2].oid[0] = 2;
             vb[2].oid_len = 1;
             vb[2].val.type = C_UINT32;
             vb[2].val.val.u32 = 7;
             return rv(maapi_snmp_send_trap(fd, "linkUp", "ctx", "agent", vb, 3));
         },
         "0"},
        {"get_schema_file_path",
         {MAAPI_GET_SCHEMA_FILE_PATH, kNone, false, nullptr},
         ok("<<\"/var/quorz/schemas\">>"),
         [](int fd) {
             char *path = nullptr;
             int r = maapi_get_schema_file_path(fd, &path);
             std::string s = text(path);
             std::free(path);
             return with(r, s);
         },
         "0 /var/quorz/schemas"},
        {"install_crypto_keys",
         {MAAPI_GET_CRYPTO_KEYS, kNone, false, nullptr},
         ok(keys_reply()),
         [](int fd) {
             clear_keys();
             int r = maapi_install_crypto_keys(fd);
             return with(r, keys_text());
         },
         "0 1 1 1 344",
         -1},
        {"install_crypto_keys without the DES keys",
         {MAAPI_GET_CRYPTO_KEYS, kNone, false, nullptr},
         ok("{undefined,x,x,x," + bytes_term(16, 5) + "," + bytes_term(16, 6) + ",false}"),
         [](int fd) {
             clear_keys();
             int r = maapi_install_crypto_keys(fd);
             // Five characters keep the three flags, "0 1 0", and cut off the sum: clear_keys()
             // leaves old key bytes in place, so the sum could depend on which rows ran before.
             // The undefined at the front of the reply and the false at its end leave only the
             // middle group present.
             return with(r, keys_text().substr(0, 5));
         },
         "0 0 1 0",
         -1},
        // Without a schema no mount map lists a child.
        {"mount_children",
         {MAAPI_GET_MOUNT_ID, kNone, false, "{17,[mnt],0}"},
         ok("[{1,2}]"),
         [](int fd) {
             static quorz_cs_node child{}, node{};
             // The node has a child of its own, yet the row expects a count of 0, so the call does
             // not simply return this list. n starts at -1, which shows that the 0 was written by
             // the call.
             node.children = &child;
             quorz_cs_node **children = nullptr;
             int n = -1;
             int r = maapi_mount_children(fd, kTh, &node, &children, &n, "/mnt");
             std::free(children);
             return with(r, str(n, children ? "array" : "(null)"));
         },
         "0 0 (null)"},
    };
}

}  // namespace mtest
