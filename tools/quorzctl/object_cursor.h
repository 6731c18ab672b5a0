// The entries of a list read many at a time through the library's cursor
// (maapi_get_objects): each entry's values handed to a callback, one value
// per data child of the entry, released after the call.
#pragma once

#include <quorz/quorz.h>

#include <functional>
#include <string>
#include <vector>

namespace quorzctl {

class ObjectCursor {
  public:
    // Called for each entry with its values (per_object of them; those the
    // entry lacks are C_NOEXISTS), valid during the call. It may make other
    // requests.
    using Each = std::function<void(const quorz_value_t *values, int count)>;

    // A cursor over the list at path within transaction th; fails (a
    // Failure) when the path cannot be sent.
    ObjectCursor(int fd, int th, const std::string &path, int per_object);
    ~ObjectCursor();
    ObjectCursor(const ObjectCursor &) = delete;
    ObjectCursor &operator=(const ObjectCursor &) = delete;

    // Reads up to n entries and calls each for them. QUORZ_OK while the list
    // may have more entries, QUORZ_EOF after its last ones, or QUORZ_ERR
    // (with the library's error state).
    int next(int n, const Each &each);

  private:
    maapi_cursor mc_{};
    int per_object_;
    std::vector<quorz_value_t> values_;
};

}  // namespace quorzctl
