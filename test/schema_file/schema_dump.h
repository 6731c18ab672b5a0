// Every answer the installed schema gives to lookups, path resolutions and
// type conversions, as text without addresses, so that two processes (or a
// loaded and a mapped schema) can be compared. Uses the public API only.
#pragma once

#include <string>

namespace sample {

std::string dump_schema();

}  // namespace sample
