// Steps of quorz_init that other subsystems provide.
#pragma once

#include <cstddef>

// Initialises the built-in type table.
extern "C" void quorz_init_types();
// Reads the access secret into buf: > 0 a secret was read, 0 none is
// configured, < 0 failure with a message in buf.
extern "C" int quorz_ipc_access_get_secret(char *buf, std::size_t size);
