// The C header of hashes for providers: per module its namespace hash and URI
// and the hash of every node and identity name it defines, as
// #define PREFIX__ns, PREFIX__uri and PREFIX_NAME (characters that cannot
// stand in a C name become '_').
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace yangc {

// Fills out; false (with errors) when two names make the same C identifier.
bool write_c_header(const Model &model, const std::string &guard_hint, std::string &out,
                    std::vector<std::string> &errors);

}  // namespace yangc
