/*
 * Turns the text of a batch into edits, scanning by hand because a path may hold blanks inside its
 * braces. read_batch cuts the stream into numbered lines and parse_edit_line picks the operation
 * by the first word, then has path_token and value_token take the rest. These report a problem by
 * returning false with a reason in why; read_batch turns that into a failure naming the line.
 * Nothing here knows the schema, so a well-formed edit may still name a node that does not exist.
 */
#include "batch.h"

#include <cctype>

#include "failure.h"

namespace quorzctl {

namespace {

bool blank(char c) {
    // std::isspace is undefined for negative values, which bytes above 127 become where char is
    // signed. A carriage return counts as a blank, so lines ending in CRLF parse too.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::size_t skip_blanks(const std::string &s, std::size_t i) {
    while (i < s.size() && blank(s[i])) ++i;
    return i;
}

// The path starting at i: up to a blank outside braces and quotes.
bool path_token(const std::string &s, std::size_t &i, std::string &out, std::string &why) {
    std::size_t start = i;
    int braces = 0;
    bool quoted = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            if (c == '\\' && i + 1 < s.size()) {
                // Steps over the escaped character, so that \" does not end the quotes. The path
                // keeps its backslashes and quotes as written.
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"' && braces > 0) {
            quoted = true;
        } else if (c == '{') {
            ++braces;
        } else if (c == '}') {
            --braces;
        } else if (blank(c) && braces == 0) {
            break;
        }
    }
    if (quoted || braces != 0) {
        why = "unbalanced braces or quotes in the path";
        return false;
    }
    out = s.substr(start, i - start);
    if (out.empty()) {
        why = "a path is missing";
        return false;
    }
    return true;
}

// The value: the rest of the line, or a quoted text.
bool value_token(const std::string &s, std::size_t i, std::string &out, std::string &why) {
    i = skip_blanks(s, i);
    if (i < s.size() && s[i] == '"') {
        out.clear();
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                // A backslash stands for the next character itself: \" gives a quote, and \n gives
                // the letter n, not a newline.
                out.push_back(s[++i]);
            } else if (s[i] == '"') {
                if (skip_blanks(s, i + 1) != s.size()) {
                    why = "text after the quoted value";
                    return false;
                }
                return true;
            } else {
                out.push_back(s[i]);
            }
        }
        why = "the quoted value does not end";
        return false;
    }
    std::size_t end = s.size();
    while (end > i && blank(s[end - 1])) --end;
    out = s.substr(i, end - i);
    if (out.empty()) {
        why = "a value is missing (give \"\" for an empty text)";
        return false;
    }
    return true;
}

}  // namespace

bool parse_edit_line(const std::string &line, Edit &edit, bool &has_edit, std::string &why) {
    has_edit = false;
    std::size_t i = skip_blanks(line, 0);
    if (i == line.size() || line[i] == '#') return true;
    std::size_t word_end = i;
    while (word_end < line.size() && !blank(line[word_end])) ++word_end;
    std::string word = line.substr(i, word_end - i);
    if (word == "set") {
        edit.op = Edit::kSet;
    } else if (word == "create") {
        edit.op = Edit::kCreate;
    } else if (word == "delete") {
        edit.op = Edit::kDelete;
    } else {
        why = "unknown edit \"" + word + "\" (set, create or delete)";
        return false;
    }
    // path_token leaves i at the blank that ended the path, which is where the value or the check
    // for trailing text begins.
    i = skip_blanks(line, word_end);
    if (!path_token(line, i, edit.path, why)) return false;
    if (edit.op == Edit::kSet) {
        if (!value_token(line, i, edit.value, why)) return false;
    } else if (skip_blanks(line, i) != line.size()) {
        why = "text after the path";
        return false;
    }
    has_edit = true;
    return true;
}

std::vector<Edit> read_batch(FILE *in, const std::string &name) {
    std::vector<Edit> edits;
    std::string line;
    int number = 0;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        more = c != EOF;
        // After a final newline the last pass finds nothing and stops uncounted; a last line
        // without a newline is still parsed.
        if (!more && line.empty()) break;
        ++number;
        Edit edit{};
        bool has_edit = false;
        std::string why;
        if (!parse_edit_line(line, edit, has_edit, why))
            fail(name + ":" + std::to_string(number) + ": " + why);
        if (!has_edit) continue;
        edit.line = number;
        edits.push_back(std::move(edit));
    }
    // fgetc returns EOF for a failed read as well, so without this check a cut-off batch would
    // pass for a whole one.
    if (std::ferror(in)) fail("cannot read " + name);
    return edits;
}

}  // namespace quorzctl
