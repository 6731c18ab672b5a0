// Steps of quorz_init that other subsystems provide.
#pragma once

#include <cstddef>

// Initialises the built-in type table (weak while the table is optional).
extern "C" void quorz_init_types() __attribute__((weak));
// Reads the access secret into buf: > 0 a secret was read, 0 none is
// configured, < 0 failure with a message in buf.
extern "C" int quorz_ipc_access_get_secret(char *buf, std::size_t size);
