/* The whole public API of libquorz. */
#ifndef QUORZ_QUORZ_H
#define QUORZ_QUORZ_H

#include "export.h"
#include "value.h"
#include "core.h"
#include "type.h"
#include "schema.h"
#include "dp.h"
#include "maapi.h"
#include "ipc_access.h"
#include "decrypt.h"
#include "path.h"
#include "hashtable.h"
#include "instance_id.h"
#include "events.h"

#endif
