// The path operations that do not fit a row: copying a tree (two path
// formats over one argument list) and resolving a path to its schema node
// (a pointer result).
#include <cstdarg>

#include "maapi/args.h"
#include "maapi/rules.h"
#include "wire/ops.h"

using namespace quorz::maapi;

namespace {

// The shared form sends true and a term made from flags, the plain one sends false and true and
// never looks at flags. With the formats "/a{%s}" and "/b{%s}" and the single argument "x", both
// paths get x, since the second does not continue where the first stopped.
int copy_tree(int fd, int th, const char *name, bool shared, int flags, const char *from,
              const char *to, va_list args) {
    va_list ap;
    // A va_list parameter may have decayed to a pointer, which would give &args another type; a
    // local copy has the right one and leaves the caller's list unread.
    va_copy(ap, args);
    // Both formats read the argument list from its start.
    SourcePath source(from, &ap);
    DestinationPath destination(to, &ap);
    int rv = shared ? call(Call{fd, MAAPI_COPY_TREE, th, name},
                           Tuple(Atom("true"), InvFlag(flags), source, destination), Status())
                    : call(Call{fd, MAAPI_COPY_TREE, th, name},
                           Tuple(Atom("false"), Atom("true"), source, destination), Status());
    // source and destination were given the address of ap, so it is ended only after call() has
    // returned.
    va_end(ap);
    return rv;
}

}  // namespace

extern "C" int maapi_vcopy_tree(int fd, int th, const char *from, const char *to, va_list args) {
    return copy_tree(fd, th, "maapi_copy_tree", false, 0, from, to, args);
}

extern "C" int maapi_copy_tree(int fd, int th, const char *from, const char *to, ...) {
    va_list args;
    va_start(args, to);
    int rv = copy_tree(fd, th, "maapi_copy_tree", false, 0, from, to, args);
    va_end(args);
    return rv;
}

extern "C" int maapi_vshared_copy_tree(int fd, int th, int flags, const char *from, const char *to,
                                       va_list args) {
    return copy_tree(fd, th, "maapi_shared_copy_tree", true, flags, from, to, args);
}

extern "C" int maapi_shared_copy_tree(int fd, int th, int flags, const char *from, const char *to,
                                      ...) {
    va_list args;
    va_start(args, to);
    int rv = copy_tree(fd, th, "maapi_shared_copy_tree", true, flags, from, to, args);
    va_end(args);
    return rv;
}

extern "C" struct quorz_cs_node *maapi_vpath_cs_node(int fd, int th, const char *fmt,
                                                     va_list args) {
    va_list ap;
    va_copy(ap, args);
    quorz_cs_node *node = nullptr;
    // The status is dropped, so the returned pointer is all a caller learns; node starts as null
    // for the case that CsNodeOut stores nothing.
    call(Call{fd, MAAPI_GETCWD, th, "maapi_path_cs_node"}, Path(fmt, &ap), CsNodeOut(&node));
    va_end(ap);
    return node;
}

extern "C" struct quorz_cs_node *maapi_path_cs_node(int fd, int th, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    quorz_cs_node *node = maapi_vpath_cs_node(fd, th, fmt, args);
    va_end(args);
    return node;
}
