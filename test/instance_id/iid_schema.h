// A small schema for instance-identifier tests and fuzzing, served by an
// in-process fake daemon:
//
//   t:root                          container (namespace t)
//     t:srv [t:name]                list: name (string), port (uint16), conn
//       t:conn [addr cport id label]  list, keys in another order than the
//                                     leaves: label (string), id (int64),
//                                     addr (inetAddressIP), cport (uint16), info
//     t:seq                         key-less list: val (int32)
//     t:tags, t:plain-tags          leaf-lists (list type / plain string type)
//     t:d/t:d/... (20 levels)       nested containers for the depth limit
//     t:big [k1..k9], t:huge [k1..k10]   lists with 9 and 10 int32 keys
//     t:notype [t:nt]               a list whose key leaf has no type
//     t:any                         container whose only child has tag 0, ns 0
//     u:extra/u:leaf                nodes of namespace u below t:root
//   u:top/u:leaf                    container (namespace u)
#pragma once

#include <cstdint>

#include "schema_server.h"

namespace iid {

constexpr uint32_t T = 0x7100, U = 0x7200;
enum : uint32_t {
    ROOT = 1,
    SRV,
    NAME,
    PORT,
    CONN,
    ADDR,
    CPORT,
    ID,
    LABEL,
    INFO,
    SEQ,
    VAL,
    TAGS,
    PLAIN_TAGS,
    D,
    BIG,
    HUGE_LIST,
    NOTYPE,
    NT,
    EXTRA,
    TOP,
    LEAF,
    ANY,
    K1 = 101  // k1 .. k10 are K1 .. K1 + 9
};
constexpr int kDepthLevels = 20;  // nested t:d containers

fake::SchemaStreams schema_streams();

// Initialises the library (once) and loads the test schema from a fake
// daemon thread; QUORZ_OK or QUORZ_ERR.
int load_test_schema();

}  // namespace iid
