// Arbitrary bytes as event terms: every event decoder, its limits and its
// clean-up on failure. The input is one external-format term as the daemon
// would send it on an event socket; seeds hold one event of every type.
#include <quorz/quorz.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dp/notify.h"
#include "term/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        quorz_init("events_fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
                   MAXKEYLEN);
        quorz_debug_stream = nullptr;
        return true;
    }();
    (void)ready;
    quorz::term::Tree tree;
    if (tree.decode_copy({data, size}) != quorz::term::DecodeStatus::Ok) return 0;
    static quorz_event_notification n;
    if (quorz::dp::decode_event(tree.root(), &n) == QUORZ_OK) {
        if (n.type == QUORZ_EVENT_COMMIT) std::free(n.ev.commit.tctx);
        quorz_free_event_notification(&n);
    }
    return 0;
}
