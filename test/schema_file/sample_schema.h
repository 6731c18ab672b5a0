// A schema that uses every kind of record the loader builds: lists with keys,
// leaves of every type derivation, defaults with payloads, choices with
// nested choices, meta data, a mount point with mount maps, a namespace
// without a tree, and the name table. Served by the fake daemon.
#pragma once

#include <cstdint>

#include "schema_server.h"

namespace sample {

constexpr uint32_t kNsA = 100, kNsB = 200, kNsC = 300;

// The daemon's streams for the sample schema; without_maps leaves the
// mount-map stream empty.
fake::SchemaStreams streams(bool without_maps = false);

// Node names (tags) of the sample, for tests that look nodes up.
enum : uint32_t {
    SERVERS = 1001,
    SERVER = 1002,
    NAME = 1003,
    PORT = 1004,
    TAGS = 1005,
    TRANSPORT = 1006,
    TCP = 1007,
    TCP_PORT = 1008,
    UDP = 1009,
    UDP_PORT = 1010,
    MNT = 1011,
    X = 1012,
    COLOR = 1013,
    FLAGS = 1014,
    MONEY = 1015,
    MAC = 1016,
    ADDR = 1017,
    IDR = 1018,
    OID = 1019,
    MODE = 1020,
    FAST = 1021,
    SLOW = 1022,
    FAST_RATE = 1023,
    STATUS = 2001,
};

}  // namespace sample
