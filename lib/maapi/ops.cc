// The C functions of the operation table: each row becomes one function (two
// for a path operation with a va_list twin) that runs call() with the row's
// code, handle field, argument term and reply rule.
#include <quorz/maapi.h>

#include <cstdarg>

#include "maapi/call.h"
#include "maapi/op_table.h"

using namespace quorz::maapi;

// (int a, int b) -> , int a, int b; () -> nothing.
#define QUORZ_MAAPI_PARAMS_(...) __VA_OPT__(, ) __VA_ARGS__

#define QUORZ_MAAPI_DEFINE_OP_(function, code, handle, params, arg, rule) \
    extern "C" int function(int fd QUORZ_MAAPI_PARAMS_ params) {          \
        return call(Call{fd, code, handle, #function}, arg, rule);        \
    }

QUORZ_MAAPI_CALLS(QUORZ_MAAPI_DEFINE_OP_)

// The variadic form, and with BOTH the va_list twin. Each copies the
// argument list into ap, which `path` reads (through a copy of its own).
#define QUORZ_MAAPI_PATH_BODY_(name, code, arg, rule)             \
    [[maybe_unused]] const Path path(fmt, &ap);                   \
    int rv = call(Call{fd, code, th, "maapi_" #name}, arg, rule); \
    va_end(ap);                                                   \
    return rv;

#define QUORZ_MAAPI_VFORM_BOTH_(name, code, params, arg, rule)                               \
    extern "C" int maapi_v##name(int fd, int th QUORZ_MAAPI_PARAMS_ params, const char *fmt, \
                                 va_list args) {                                             \
        va_list ap;                                                                          \
        va_copy(ap, args);                                                                   \
        QUORZ_MAAPI_PATH_BODY_(name, code, arg, rule)                                        \
    }
#define QUORZ_MAAPI_VFORM_VARIADIC_(name, code, params, arg, rule)

#define QUORZ_MAAPI_DEFINE_PATH_OP_(name, code, params, arg, rule, forms)                          \
    extern "C" int maapi_##name(int fd, int th QUORZ_MAAPI_PARAMS_ params, const char *fmt, ...) { \
        va_list ap;                                                                                \
        va_start(ap, fmt);                                                                         \
        QUORZ_MAAPI_PATH_BODY_(name, code, arg, rule)                                              \
    }                                                                                              \
    QUORZ_MAAPI_VFORM_##forms##_(name, code, params, arg, rule)

QUORZ_MAAPI_PATH_CALLS(QUORZ_MAAPI_DEFINE_PATH_OP_)

// Path operations without a handle field: both forms.
#define QUORZ_MAAPI_UNBOUND_BODY_(name, code, arg, rule)             \
    int rv = call(Call{fd, code, kNoTh, "maapi_" #name}, arg, rule); \
    va_end(ap);                                                      \
    return rv;

#define QUORZ_MAAPI_DEFINE_UNBOUND_PATH_OP_(name, code, params, arg, rule)                 \
    extern "C" int maapi_##name(int fd QUORZ_MAAPI_PARAMS_ params, const char *fmt, ...) { \
        va_list ap;                                                                        \
        va_start(ap, fmt);                                                                 \
        QUORZ_MAAPI_UNBOUND_BODY_(name, code, arg, rule)                                   \
    }                                                                                      \
    extern "C" int maapi_v##name(int fd QUORZ_MAAPI_PARAMS_ params, const char *fmt,       \
                                 va_list args) {                                           \
        va_list ap;                                                                        \
        va_copy(ap, args);                                                                 \
        QUORZ_MAAPI_UNBOUND_BODY_(name, code, arg, rule)                                   \
    }

QUORZ_MAAPI_UNBOUND_PATH_CALLS(QUORZ_MAAPI_DEFINE_UNBOUND_PATH_OP_)

#define QUORZ_MAAPI_DEFINE_TYPED_GETTER_(member, kind, params, store)              \
    QUORZ_MAAPI_DEFINE_PATH_OP_(get_##member##_elem, MAAPI_GET_ELEM, params, path, \
                                Typed(kind, [&](quorz_value_t &v) { store; }), BOTH)

QUORZ_MAAPI_TYPED_GETTERS(QUORZ_MAAPI_DEFINE_TYPED_GETTER_)
