// The commands of quorzctl, one row each: name, arguments, handler, help.
#pragma once

#include <string>
#include <vector>

#include "client.h"

namespace quorzctl {

using Args = std::vector<std::string>;

struct Command {
    const char *name;
    const char *args;  // as the help shows them
    int min_args;
    int max_args;                                          // -1: any number
    int (*run)(const Options &options, const Args &args);  // the exit status
    const char *help;
};

// Every command, in the order the help lists them.
const std::vector<Command> &commands();
const Command *find_command(const std::string &name);

}  // namespace quorzctl
