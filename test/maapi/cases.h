// The table of management operations as the daemon sees them: one row per
// operation (and per argument form worth its own row), with the request the
// daemon must receive, a scripted reply, and what the caller must get. The
// protocol, error-reply, closed-socket and allocation tests all walk it.
#pragma once

#include <quorz/maapi.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link.h"

namespace mtest {

// What an operation returned: its result and a description of everything
// it handed back.
struct Outcome {
    int rv;
    std::string text;
};

// The request the daemon must receive.
struct Expected {
    int op;
    std::optional<int> th;  // nullopt: no handle field
    bool relative;
    const char *term;  // Erlang text, or raw<b1,...> for bytes; nullptr: no term
};

// The verdict a streamed exchange sends: 4 bytes that read as an operation
// word holding the verdict.
Expected verdict(int v);

// A further exchange: the request the library sends next and the frames the
// daemon answers it with.
struct Step {
    Expected request;
    std::vector<Reply> replies;
};

struct Case {
    const char *name;
    Expected request;
    Reply reply;
    std::function<Outcome(int fd)> run;
    const char *result;
    // The result when the daemon closes the socket (-1 for the operations
    // that return -1 on any failure).
    int eof = QUORZ_EOF;
    // Frames the daemon sends after reply, unasked (stream items).
    std::vector<Reply> also = {};
    // The exchanges that follow the first one.
    std::vector<Step> then = {};
    // The requests the library sends when the first exchange fails.
    std::vector<Expected> after_failure = {};
    // Answers the daemon gives whenever their operation is asked.
    std::map<int, Reply> standing = {};
    // Non-zero: the first reply is a stream item, and an item {error, Text}
    // fails the operation with this code and the text.
    int stream_error = 0;

    // The daemon's script: reply (and also) to the request, then the steps.
    std::vector<Answer> script() const;
    // Every request of the exchange, in order.
    std::vector<Expected> requests() const;
};

const std::vector<Case> &cases();
void PrintTo(const Case &c, std::ostream *os);

// The rows by family, each in a file of its own.
std::vector<Case> cursor_cases();
std::vector<Case> stream_cases();
std::vector<Case> query_cases();
std::vector<Case> config_cases();
std::vector<Case> cli_cases();
std::vector<Case> admin_cases();

// The canonical text of an expected request, for comparing with
// Request::text().
std::string expected_text(const Expected &e);

// Descriptions: a result (with quorz_errno and the error text when it is a
// failure), a value as "KIND:text".
Outcome rv(int r);
std::string show(const quorz_value_t &v);
std::string kind_name(uint32_t kind);

}  // namespace mtest
