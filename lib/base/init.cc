// quorz_init, the initialisation guard, quorz_malloc and the process-wide
// state that applications read and set.
#include <ei.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <quorz/ipc_access.h>
#include "base/alloc.h"
#include "base/diag.h"

// Holds the process-wide settings and the one-time set-up that guarded calls depend on. quorz_init
// first compares the caller's compile-time constants with the library's, then takes the mutex and
// runs init_locked if the state is still kNever; later calls change nothing. quorz_check_init is
// the guard: when it finds kNever it does the set-up itself but records kUsedUninitialised. State
// changes start only from kNever, so a quorz_init that comes after a failed guard cannot repair
// the process.
unsigned int quorz_debug_level = QUORZ_LOG_DEBUG;
FILE *quorz_debug_stream = nullptr;
int quorz_lib_use_syslog = 0;
quorz_log_hook_t quorz_user_log_hook = nullptr;
char quorz_daemon_name[64] = "";
uint32_t quorz_version = 0;
int quorz_maxdepth = 0;
int quorz_maxkeylen = 0;
char *quorz_ipc_access_secret = nullptr;
struct quorz_crypto_keys_rec quorz_crypto_keys;
pthread_mutex_t maapi_load_schemas_lock;

// Identification strings kept in the library's read-only data.
extern "C" QUORZ_API const char quorz_lib_vsn_ident[] = "QUORZ_LIB_VSN=07030000";
extern "C" QUORZ_API const char quorz_lib_api_vsn_ident[] = "QUORZ_LIB_API_VSN=07030000";
extern "C" QUORZ_API const char quorz_lib_proto_vsn_ident[] = "QUORZ_LIB_PROTO_VSN=73";

namespace {

enum InitState { kNever = 0, kReady = 1, kUsedUninitialised = -1 };

// Written only with g_init_mutex held; atomic because the guard first reads it without the mutex.
std::atomic<int> g_init_state{kNever};
pthread_mutex_t g_init_mutex = PTHREAD_MUTEX_INITIALIZER;

constexpr std::size_t kSecretBuffer = 1024;

// One buffer carries either the secret or the failure message, and rv tells which. If the copy
// cannot be allocated, the global keeps its earlier value, which is null at a first
// initialisation.
void load_access_secret() {
    char buf[kSecretBuffer];
    buf[0] = '\0';
    int rv = quorz_ipc_access_get_secret(buf, sizeof buf);
    if (rv > 0) {
        std::size_t n = std::strlen(buf);
        auto *copy = static_cast<char *>(quorz::mem::allocate(n + 1));
        if (copy) {
            std::memcpy(copy, buf, n + 1);
            quorz_ipc_access_secret = copy;
        }
    } else if (rv < 0) {
        quorz_dbg(QUORZ_LOG_DEBUG, "%s", buf);
    }
    // The secret's text must not linger on the stack.
    explicit_bzero(buf, sizeof buf);
}

// The body of a first initialisation; the init mutex is held.
void init_locked(const char *name, FILE *debug_stream, unsigned debug_level) {
    quorz_crypto_keys.des3_keys_present = 0;
    quorz_crypto_keys.aes_key_present = 0;
    quorz_crypto_keys.aes256_key_present = 0;
    pthread_mutex_init(&maapi_load_schemas_lock, nullptr);
    // This holds for the whole process: writing to a closed connection now fails with EPIPE, which
    // the access check reports as -2, instead of ending the application.
    signal(SIGPIPE, SIG_IGN);
    ei_init();
    if (name) {
        std::snprintf(quorz_daemon_name, sizeof quorz_daemon_name, "%s", name);
    } else {
        quorz_daemon_name[0] = '\0';
    }
    // The level and stream must be in place before load_access_secret, which reports a failed read
    // through quorz_dbg.
    quorz_debug_level = debug_level;
    quorz_debug_stream = debug_stream;
    // Tracing is written in pieces, so the stream is made unbuffered and each piece appears at
    // once, even if the process dies soon after.
    if (debug_level > QUORZ_LOG_DEBUG && debug_stream) setvbuf(debug_stream, nullptr, _IONBF, 0);
    // The built-in type table sets itself up when the library is loaded.
    load_access_secret();
}

[[noreturn]] void incompatible(const char *message, FILE *debug_stream) {
    // Forces the level so that the quorz_dbg call below prints whatever level the application
    // asked for.
    quorz_debug_level = QUORZ_LOG_DEBUG;
    // The message reaches stderr in both branches: through quorz_dbg when that is the debug
    // stream, otherwise by the direct write, with the debug stream getting its own copy.
    if (debug_stream == nullptr || debug_stream == stderr) {
        quorz_debug_stream = stderr;
    } else {
        std::fputs(message, stderr);
        quorz_debug_stream = debug_stream;
    }
    quorz_dbg(QUORZ_LOG_DEBUG, "%s", message);
    std::exit(1);
}

}  // namespace

void quorz_init(const char *name, FILE *debug_stream, unsigned int debug_level,
                uint32_t api_version, int maxdepth, int maxkeylen) {
    char message[1024];
    const char *app = name ? name : "(null)";
    if (api_version != QUORZ_LIB_API_VSN) {
        std::snprintf(message, sizeof message,
                      "Library API version (%x) is not compatible with header file API "
                      "version (%x)\n- application (%s) must be re-compiled\n",
                      QUORZ_LIB_API_VSN, api_version, app);
        incompatible(message, debug_stream);
    }
    if (maxdepth != MAXDEPTH || maxkeylen != MAXKEYLEN) {
        std::snprintf(message, sizeof message,
                      "Library MAXDEPTH/MAXKEYLEN (%d/%d) is not compatible with application "
                      "(%d/%d)\n- application (%s) must be re-compiled\n",
                      MAXDEPTH, MAXKEYLEN, maxdepth, maxkeylen, app);
        incompatible(message, debug_stream);
    }
    pthread_mutex_lock(&g_init_mutex);
    if (g_init_state.load() == kNever) {
        g_init_state = kReady;
        init_locked(name, debug_stream, debug_level);
    }
    pthread_mutex_unlock(&g_init_mutex);
}

void quorz_init_default(const char *name, FILE *debug_stream, unsigned int debug_level,
                        uint32_t api_version) {
    // Passes the limits this library was built with, so only the API version check can fail.
    quorz_init(name, debug_stream, debug_level, api_version, MAXDEPTH, MAXKEYLEN);
}

// Leaves the initialisation state alone. It may be called before quorz_init, but a first
// initialisation overwrites both settings.
int quorz_set_debug(unsigned int debug_level, FILE *stream) {
    quorz_debug_level = debug_level;
    quorz_debug_stream = stream;
    if (debug_level > QUORZ_LOG_DEBUG && stream) setvbuf(stream, nullptr, _IONBF, 0);
    return 0;
}

int quorz_check_init() {
    if (g_init_state.load(std::memory_order_acquire) == kReady) return 0;
    pthread_mutex_lock(&g_init_mutex);
    // The state is tested again under the mutex, since another thread may have initialised the
    // library after the unlocked read.
    if (g_init_state.load() == kNever) {
        // Nobody initialised the library: make sure the failure is seen.
        init_locked("amnesiac", stderr, QUORZ_LOG_DEBUG);
        g_init_state = kUsedUninitialised;
    }
    int state = g_init_state.load();
    pthread_mutex_unlock(&g_init_mutex);
    if (state == kReady) return 0;
    // Reached by every guarded call once the state is kUsedUninitialised, so each one reports the
    // error anew.
    return ret_err(QUORZ_ERR_LIB_NOT_INITIALIZED, "%s",
                   quorz_strerror(QUORZ_ERR_LIB_NOT_INITIALIZED));
}

void *quorz_malloc(size_t size) {
    // malloc(0) may return null, which would be taken for a failure below.
    if (size == 0) size = 1;
    void *p = quorz::mem::allocate(size);
    if (!p) {
        quorz_dbg(QUORZ_LOG_DEBUG, "libquorz failed to malloc %llu bytes\n",
                  static_cast<unsigned long long>(size));
        // Sets only the code; the last error text keeps what it held.
        quorz_set_errno(QUORZ_ERR_MALLOC);
    }
    return p;
}
