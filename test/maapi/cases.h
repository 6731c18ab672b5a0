// The table of management operations as the daemon sees them: one row per
// operation (and per argument form worth its own row), with the request the
// daemon must receive, a scripted reply, and what the caller must get. The
// protocol, error-reply, closed-socket and allocation tests all walk it.
#pragma once

#include <quorz/maapi.h>

#include <functional>
#include <optional>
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
    const char *term;  // Erlang text; nullptr: no term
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
};

const std::vector<Case> &cases();

// The canonical text of an expected request, for comparing with
// Request::text().
std::string expected_text(const Expected &e);

// Descriptions: a result (with quorz_errno and the error text when it is a
// failure), a value as "KIND:text".
Outcome rv(int r);
std::string show(const quorz_value_t &v);
std::string kind_name(uint32_t kind);

}  // namespace mtest
