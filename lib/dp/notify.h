// Shared by the units of notification streams, SNMP notifications, services,
// events and HA: walking request terms, the notification socket's frames and
// the contexts of replays.
#pragma once

#include <quorz/events.h>

#include <cstddef>
#include <cstdint>

#include "dp/dp_internal.h"
#include "term/list.h"

namespace quorz::dp {

using quorz::term::Term;

using quorz::term::each_element;
using quorz::term::list_element;
using quorz::term::list_length;

// Integers of a request element; false when it is not an integer.
bool int_of(const Term &t, int &out);

// Sends one message on a notification socket: the term framed with the
// operation word NOTIF_OPERATION, written whole (see quorz_notification_send).
int send_notification(int fd, OutTerm &term);

// The term of an address: a 4-tuple (af 2), an 8-tuple of 16-bit groups
// (af 10), or the atom none for any other family.
void address_term(OutTerm &out, int af, const unsigned char *bytes);
// Reads a 4-tuple (IPv4) or 8-tuple (IPv6) address; false for other terms.
bool address_of(const Term &t, quorz_ip &out);

// The term of an SNMP variable binding; false (with code and text) for an
// unknown type or a value that does not convert.
bool varbind_to_term(OutTerm &out, const quorz_snmp_varbind &vb);

// Frees a context made for a replay: its texts, error record and itself.
void release_nctx(quorz_notification_ctx *n);

// Fills n from an event term; QUORZ_OK, or QUORZ_ERR with nothing in n left
// to free. The transaction of a commit event is made here.
int decode_event(const Term &t, quorz_event_notification *n);

}  // namespace quorz::dp
