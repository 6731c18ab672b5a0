/*
 * The data-provider API: daemon contexts, callback registration, the socket
 * dispatcher and the replies callbacks send.
 *
 * Conventions: callbacks run on the thread of the socket their request came
 * in on; records handed to a callback are valid only during the callback.
 * Callbacks return QUORZ_OK, QUORZ_ERR (after filling their context's error
 * record) or one of the codes below.
 */
#ifndef QUORZ_DP_H
#define QUORZ_DP_H

#include "core.h"

QUORZ_BEGIN_DECLS

/* Return codes only callbacks use. */
#define QUORZ_ACCUMULATE 1
#define QUORZ_DELAYED_RESPONSE 2
#define QUORZ_VALIDATION_WARN (-3)
#define QUORZ_ALREADY_LOCKED (-4)
#define QUORZ_IN_USE (-5)

QUORZ_END_DECLS

#endif
