// A batch of edits for one transaction, read from a file: one edit a line,
//
//   set PATH VALUE
//   create PATH
//   delete PATH
//
// with blank lines and lines starting with # left out. PATH ends at the
// first blank outside braces and double quotes; VALUE is the rest of the
// line without the blanks around it, or a text in double quotes with
// backslash escapes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorzctl {

struct Edit {
    enum Op { kSet, kCreate, kDelete } op;
    std::string path;
    std::string value;
    int line;
};

// Reads every edit of the stream; a line that is not one fails with
// "NAME:LINE: reason".
std::vector<Edit> read_batch(FILE *in, const std::string &name);

// One line of a batch: false with the reason in why when it is no edit.
// Blank lines and comments give true with no edit (op left unset: *has_edit
// false).
bool parse_edit_line(const std::string &line, Edit &edit, bool &has_edit, std::string &why);

}  // namespace quorzctl
