// Walking the compiled modules into the model, and the schema file that the
// simulated daemon loads: its namespace, mount-map and name streams, plus
// what only the daemon needs.
#pragma once

#include <vector>

#include "etf.h"
#include "model.h"

struct ly_ctx;
struct lys_module;

namespace yangc {

// Walks the node trees of the given modules and of every other module the
// context implements (augmenting ones), filling model.
void build_model(Model &model, const ly_ctx *ctx, const std::vector<const lys_module *> &given);

// {quorz_schema, 1, [{namespaces, Terms}, {mount_maps, []}, {names, Pairs},
//  {restrictions, Entries}, {modules, Modules}]}
Term schema_file_term(const Model &model);

}  // namespace yangc
