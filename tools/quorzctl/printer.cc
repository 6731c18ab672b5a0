/*
 * Builds the output in a buffer from a stack of open frames. push() just records a frame; reveal()
 * writes the pending openings once a leaf, leaf-list or entry needs them, so a subtree without
 * content leaves no trace. begin_member() puts the separator and indentation before whatever comes
 * next, counting members in the enclosing frame. finish() has to come last, as it closes what is
 * still open and ends the outer JSON object.
 */
#include "printer.h"

namespace quorzctl {

namespace {

// Whether text is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    // A leading zero stands alone: for "007" the scan stops after the first character, and the
    // length test at the end refuses the text.
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    // The comma steps over the point before digits() runs, so "5." is refused for want of a digit
    // after it.
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

}  // namespace

void Printer::push(Frame::Kind kind, const std::string &name, const std::string &keys) {
    stack_.push_back(Frame{kind, name, keys});
}

// Every frame counts in JSON; in text the lists do not (their entries stand
// in their place).
std::size_t Printer::depth(std::size_t n) const {
    if (json_) return n;
    // With a container, a list and an entry open, the depth is 2 in text and 3 in JSON.
    std::size_t d = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (stack_[i].kind != Frame::kList) ++d;
    return d;
}

void Printer::indent(std::size_t depth) {
    for (std::size_t i = 0; i < depth; ++i) put("  ");
}

void Printer::begin_member(std::size_t n) {
    if (!json_) {
        indent(depth(n));
        return;
    }
    // The outer brace waits for the first member; finish() writes it when none came.
    if (!started_) {
        put('{');
        started_ = true;
    }
    // The counter belongs to the frame around the new member, or to the outer object when n is 0.
    // The first member gets a bare newline, later ones a comma before it.
    int &items = n == 0 ? top_items_ : stack_[n - 1].items;
    put(items++ ? ",\n" : "\n");
    indent(n + 1);
}

// Writes the openings of the frames that have not been written yet, each as
// a member of the frame before it. The innermost frame is shown once all are.
void Printer::reveal() {
    if (stack_.empty() || stack_.back().shown) return;
    for (std::size_t i = 0; i < stack_.size(); ++i) {
        Frame &f = stack_[i];
        if (f.shown) continue;
        f.shown = true;
        if (json_) {
            begin_member(i);
            if (f.kind == Frame::kEntry) {
                put('{');
            } else {
                json_string(f.name);
                put(f.kind == Frame::kList ? ": [" : ": {");
            }
        } else if (f.kind != Frame::kList) {
            begin_member(i);
            put(f.name.c_str());
            if (f.kind == Frame::kEntry && !f.keys.empty()) {
                put(' ');
                put(f.keys.c_str());
            }
            put('\n');
        }
    }
}

void Printer::close() {
    // Both are copied out because the pop destroys the frame.
    bool shown = stack_.back().shown;
    Frame::Kind kind = stack_.back().kind;
    stack_.pop_back();
    if (!shown || !json_) return;
    put('\n');
    // After the pop the stack size is the closed frame's own position, so the bracket lines up
    // with its opening: a top container opens and closes at indentation 1.
    indent(stack_.size() + 1);
    put(kind == Frame::kList ? ']' : '}');
}

void Printer::leaf(const std::string &name, const std::string &text, JsonKind kind) {
    // The enclosing openings must be out before this member starts, or it would land ahead of
    // them.
    reveal();
    begin_member(stack_.size());
    if (json_) {
        json_string(name);
        put(": ");
        json_value(text, kind);
    } else {
        put(name.c_str());
        put(' ');
        text_value(text);
        put('\n');
    }
}

void Printer::leaf_list(const std::string &name, const std::vector<std::string> &items,
                        JsonKind kind) {
    reveal();
    begin_member(stack_.size());
    if (json_) {
        json_string(name);
        put(": [");
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) put(", ");
            json_value(items[i], kind);
        }
        put(']');
    } else {
        put(name.c_str());
        put(" [");
        for (const std::string &item : items) {
            put(' ');
            text_value(item);
        }
        put(" ]\n");
    }
}

void Printer::empty_leaf(const std::string &name) {
    reveal();
    begin_member(stack_.size());
    if (json_) {
        json_string(name);
        put(": [null]");
    } else {
        put(name.c_str());
        put('\n');
    }
}

// A text as it is, or quoted when it has to be.
void Printer::text_value(const std::string &text) {
    if (is_plain(text)) {
        put(text);
    } else {
        put(quoted(text));
    }
}

void Printer::finish() {
    while (!stack_.empty()) close();
    if (json_) {
        // Without any member this gives "{}" on one line, still a valid JSON document.
        if (!started_) put('{');
        put(top_items_ ? "\n}\n" : "}\n");
    }
    flush();
}

void Printer::flush() {
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), out_);
    buf_.clear();
    std::fflush(out_);
}

void Printer::json_string(const std::string &s) {
    put('"');
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, do not turn negative and pass for
    // control characters below.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                put("\\\"");
                break;
            case '\\':
                put("\\\\");
                break;
            case '\n':
                put("\\n");
                break;
            case '\t':
                put("\\t");
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    put(esc);
                } else {
                    put(c);
                }
        }
    }
    put('"');
}

// A number or boolean goes bare only when its text is one in JSON; any
// other text a type printed goes as a string, so the output stays JSON.
void Printer::json_value(const std::string &text, JsonKind kind) {
    bool bare = (kind == JsonKind::kNumber && is_json_number(text)) ||
                (kind == JsonKind::kBool && (text == "true" || text == "false"));
    if (bare) {
        put(text);
    } else {
        json_string(text);
    }
}

}  // namespace quorzctl
