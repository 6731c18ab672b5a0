/*
 * The management API (MAAPI): user sessions, transactions and data access on
 * management sockets. Every operation is one request answered by one reply.
 */
#ifndef QUORZ_MAAPI_H
#define QUORZ_MAAPI_H

#include <pthread.h>

#include "core.h"

QUORZ_BEGIN_DECLS

/* Serialises schema loading and freeing; created by quorz_init. */
QUORZ_API extern pthread_mutex_t maapi_load_schemas_lock;

QUORZ_END_DECLS

#endif
