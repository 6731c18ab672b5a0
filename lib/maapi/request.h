// The request routine of management operations that build their own terms.
#pragma once

#include "wire/wire.h"

// Runs one request (relative flag 0) with term or none, clearing the error
// state first when clear is set: a failure status, else the reply's
// integer, else QUORZ_OK.
int maapi_request(int fd, int op, int th, OutTerm *term, bool clear);
