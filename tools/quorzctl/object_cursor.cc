#include "object_cursor.h"

#include "failure.h"

namespace quorzctl {

namespace {

// The values of a batch, released however the batch's walk ends.
struct Batch {
    quorz_value_t *values;
    std::size_t n = 0;
    ~Batch() {
        for (std::size_t i = 0; i < n; ++i) quorz_free_value(&values[i]);
    }
};

}  // namespace

ObjectCursor::ObjectCursor(int fd, int th, const std::string &path, int per_object)
    : per_object_(per_object > 0 ? per_object : 1) {
    if (maapi_init_cursor(fd, th, &mc_, "%s", path.c_str()) != QUORZ_OK)
        fail_library("show " + path);
}

// A cursor left before its end is released with the daemon, unless the
// socket is out of step: then nothing more is sent on it (the request goes
// nowhere and only the cursor's own memory is freed).
ObjectCursor::~ObjectCursor() {
    if (!connection_usable()) mc_.sock = -1;
    maapi_destroy_cursor(&mc_);
}

int ObjectCursor::next(int n, const Each &each) {
    if (mc_.n == 0) return QUORZ_EOF;
    std::size_t room = static_cast<std::size_t>(n) * static_cast<std::size_t>(per_object_);
    if (values_.size() < room) values_.resize(room);
    int nobj = n;
    int rv = maapi_get_objects(&mc_, values_.data(), per_object_, &nobj);
    if (rv < 0) return QUORZ_ERR;
    Batch batch{values_.data(), static_cast<std::size_t>(nobj) * per_object_};
    for (int i = 0; i < nobj; ++i)
        each(&values_[static_cast<std::size_t>(i) * per_object_], per_object_);
    return mc_.n == 0 ? QUORZ_EOF : QUORZ_OK;
}

}  // namespace quorzctl
