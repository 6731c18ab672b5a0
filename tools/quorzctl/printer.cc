#include "printer.h"

namespace quorzctl {

void Printer::push(Frame::Kind kind, const std::string &name, const std::string &keys) {
    stack_.push_back(Frame{kind, name, keys});
}

// Every frame counts in JSON; in text the lists do not (their entries stand
// in their place).
std::size_t Printer::depth(std::size_t n) const {
    if (json_) return n;
    std::size_t d = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (stack_[i].kind != Frame::kList) ++d;
    return d;
}

void Printer::indent(std::size_t depth) {
    for (std::size_t i = 0; i < depth; ++i) std::fputs("  ", out_);
}

void Printer::begin_member(std::size_t n) {
    if (!json_) {
        indent(depth(n));
        return;
    }
    if (!started_) {
        std::fputc('{', out_);
        started_ = true;
    }
    int &items = n == 0 ? top_items_ : stack_[n - 1].items;
    std::fputs(items++ ? ",\n" : "\n", out_);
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
                std::fputc('{', out_);
            } else {
                json_string(f.name);
                std::fputs(f.kind == Frame::kList ? ": [" : ": {", out_);
            }
        } else if (f.kind != Frame::kList) {
            begin_member(i);
            std::fputs(f.name.c_str(), out_);
            if (f.kind == Frame::kEntry && !f.keys.empty()) {
                std::fputc(' ', out_);
                std::fputs(f.keys.c_str(), out_);
            }
            std::fputc('\n', out_);
        }
    }
}

void Printer::close() {
    bool shown = stack_.back().shown;
    Frame::Kind kind = stack_.back().kind;
    stack_.pop_back();
    if (!shown || !json_) return;
    std::fputc('\n', out_);
    indent(stack_.size() + 1);
    std::fputc(kind == Frame::kList ? ']' : '}', out_);
}

void Printer::leaf(const std::string &name, const std::string &text, JsonKind kind) {
    reveal();
    begin_member(stack_.size());
    if (json_) {
        json_string(name);
        std::fputs(": ", out_);
        json_value(text, kind);
    } else {
        std::fputs(name.c_str(), out_);
        std::fputc(' ', out_);
        text_value(text);
        std::fputc('\n', out_);
    }
}

void Printer::leaf_list(const std::string &name, const std::vector<std::string> &items,
                        JsonKind kind) {
    reveal();
    begin_member(stack_.size());
    if (json_) {
        json_string(name);
        std::fputs(": [", out_);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) std::fputs(", ", out_);
            json_value(items[i], kind);
        }
        std::fputc(']', out_);
    } else {
        std::fputs(name.c_str(), out_);
        std::fputs(" [", out_);
        for (const std::string &item : items) {
            std::fputc(' ', out_);
            text_value(item);
        }
        std::fputs(" ]\n", out_);
    }
}

void Printer::empty_leaf(const std::string &name) {
    reveal();
    begin_member(stack_.size());
    if (json_) {
        json_string(name);
        std::fputs(": [null]", out_);
    } else {
        std::fputs(name.c_str(), out_);
        std::fputc('\n', out_);
    }
}

// A text as it is, or quoted when it has to be.
void Printer::text_value(const std::string &text) {
    if (is_plain(text)) {
        std::fwrite(text.data(), 1, text.size(), out_);
    } else {
        std::string q = quoted(text);
        std::fwrite(q.data(), 1, q.size(), out_);
    }
}

void Printer::finish() {
    while (!stack_.empty()) close();
    if (!json_) return;
    if (!started_) std::fputc('{', out_);
    std::fputs(top_items_ ? "\n}\n" : "}\n", out_);
}

void Printer::json_string(const std::string &s) {
    std::fputc('"', out_);
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                std::fputs("\\\"", out_);
                break;
            case '\\':
                std::fputs("\\\\", out_);
                break;
            case '\n':
                std::fputs("\\n", out_);
                break;
            case '\t':
                std::fputs("\\t", out_);
                break;
            default:
                if (c < 0x20) {
                    std::fprintf(out_, "\\u%04x", c);
                } else {
                    std::fputc(c, out_);
                }
        }
    }
    std::fputc('"', out_);
}

void Printer::json_value(const std::string &text, JsonKind kind) {
    if (kind == JsonKind::kString || text.empty()) {
        json_string(text);
    } else {
        std::fputs(text.c_str(), out_);
    }
}

}  // namespace quorzctl
