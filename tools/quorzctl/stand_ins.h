// Management requests the command line needs that libquorz's public API
// does not offer yet, made here with the library's own request core (its
// frames, term encoder and value decoding) so that the bytes on the wire are
// the library's:
//
// - request_action: MAAPI_REQUEST_ACTION (240), {{hxml, Params}, Path, Ns},
//   answered by a tag/value list. To be replaced by maapi_request_action.
// - ObjectCursor: MAAPI_GET_OBJECTS (193) and MAAPI_DESTROY_CURSOR (269), a
//   cursor reading a list's entries many at a time. To be replaced by
//   maapi_init_cursor, maapi_get_objects and maapi_destroy_cursor.
// - kept_notifications: request 1000, which only the simulated daemon
//   serves: the notifications it kept.
#pragma once

#include <quorz/quorz.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorzctl {

// Runs the rpc or action at path (absolute) with params. On QUORZ_OK *out
// is a new array of *nout tag/values (the caller frees each value with
// quorz_free_value, then the array); otherwise the library's error state
// holds the reason.
int request_action(int fd, const quorz_tag_value_t *params, int n, uint32_t ns,
                   const std::string &path, quorz_tag_value_t **out, int *nout);

// A cursor over the entries of the list at path within transaction th.
class ObjectCursor {
  public:
    // Called for each entry with its values (one per data child of the
    // entry), valid during the call. It may make other requests.
    using Each = std::function<void(const quorz_value_t *values, int count)>;

    ObjectCursor(int fd, int th, std::string path);
    ~ObjectCursor();
    ObjectCursor(const ObjectCursor &) = delete;
    ObjectCursor &operator=(const ObjectCursor &) = delete;

    // Reads up to n entries and calls each for them. QUORZ_OK while the list
    // may have more entries, QUORZ_EOF after its last ones, or QUORZ_ERR
    // (with the library's error state).
    int next(int n, const Each &each);

  private:
    int fd_;
    int th_;
    std::string path_;
    int id_;
    std::string position_;  // the daemon's last position, encoded; empty: first
    bool ended_ = false;
    std::vector<quorz_value_t> values_;  // one entry's decoded values
};

struct KeptNotification {
    long seq = 0;
    std::string provider, stream;
    quorz_value_t time{};                   // C_DATETIME, or C_NOEXISTS
    std::vector<quorz_tag_value_t> values;  // valid during the call
};

// The newest max notifications the simulated daemon kept (0: all), oldest
// first; each is handed to each while the reply lives.
int kept_notifications(int fd, int max, const std::function<void(const KeptNotification &)> &each);

}  // namespace quorzctl
