#include "printer.h"

namespace quorzctl {

void Printer::push(Frame::Kind kind, const std::string &name, const std::string &keys) {
    stack_.push_back(Frame{kind, name, keys});
}

// The nesting of what is written next: every frame but the lists in text
// (entries stand at the list's place), every frame in JSON.
std::size_t Printer::depth() const {
    std::size_t d = 0;
    for (const Frame &f : stack_)
        if (json_ || f.kind != Frame::kList) ++d;
    return d;
}

void Printer::indent(std::size_t depth) {
    for (std::size_t i = 0; i < depth; ++i) std::fputs("  ", out_);
}

// Starts a member of the innermost shown frame (JSON separators and
// indentation); in text, the indentation.
void Printer::begin_member() {
    if (!json_) {
        indent(depth());
        return;
    }
    if (!started_) {
        std::fputc('{', out_);
        started_ = true;
    }
    int &items = stack_.empty() ? top_items_ : stack_.back().items;
    std::fputs(items++ ? ",\n" : "\n", out_);
    indent(depth() + 1);
}

// Writes the openings of the frames that have not been written yet.
void Printer::reveal() {
    for (std::size_t i = 0; i < stack_.size(); ++i) {
        if (stack_[i].shown) continue;
        const Frame f = stack_[i];
        std::vector<Frame> rest(stack_.begin() + static_cast<long>(i), stack_.end());
        stack_.resize(i);  // write the header as a member of its parent
        if (json_) {
            begin_member();
            if (f.kind == Frame::kEntry) {
                std::fputc('{', out_);
            } else {
                json_string(f.name);
                std::fputs(f.kind == Frame::kList ? ": [" : ": {", out_);
            }
        } else if (f.kind != Frame::kList) {
            begin_member();
            std::fputs(f.name.c_str(), out_);
            if (f.kind == Frame::kEntry && !f.keys.empty()) {
                std::fputc(' ', out_);
                std::fputs(f.keys.c_str(), out_);
            }
            std::fputc('\n', out_);
        }
        rest.front().shown = true;
        stack_.insert(stack_.end(), rest.begin(), rest.end());
    }
}

void Printer::close() {
    Frame f = stack_.back();
    stack_.pop_back();
    if (!f.shown || !json_) return;
    std::fputc('\n', out_);
    indent(depth() + 1);
    std::fputc(f.kind == Frame::kList ? ']' : '}', out_);
}

void Printer::leaf(const std::string &name, const std::string &text, JsonKind kind) {
    reveal();
    begin_member();
    if (json_) {
        json_string(name);
        std::fputs(": ", out_);
        json_value(text, kind);
    } else {
        std::fprintf(out_, "%s %s\n", name.c_str(), quoted(text).c_str());
    }
}

void Printer::leaf_list(const std::string &name, const std::vector<std::string> &items,
                        JsonKind kind) {
    reveal();
    begin_member();
    if (json_) {
        json_string(name);
        std::fputs(": [", out_);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) std::fputs(", ", out_);
            json_value(items[i], kind);
        }
        std::fputc(']', out_);
    } else {
        std::fprintf(out_, "%s [", name.c_str());
        for (const std::string &item : items) std::fprintf(out_, " %s", quoted(item).c_str());
        std::fputs(" ]\n", out_);
    }
}

void Printer::empty_leaf(const std::string &name) {
    reveal();
    begin_member();
    if (json_) {
        json_string(name);
        std::fputs(": [null]", out_);
    } else {
        std::fprintf(out_, "%s\n", name.c_str());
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
