// Writes a subtree as indented text or as JSON while it is read: containers,
// lists and entries are opened and closed around their contents, and one
// that ends up empty is never written.
//
// Text: a container is its name on a line with its contents indented below;
// a list entry is the list's name and the entry's keys on a line, its other
// leaves indented below; a leaf is its name and value; a leaf-list its name
// and its values between brackets.
//
// JSON: an object of the top nodes; containers are objects, lists arrays of
// entry objects (keys included), leaves numbers, booleans or strings,
// leaf-lists arrays, an empty leaf [null].
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "schema_text.h"

namespace quorzctl {

class Printer {
  public:
    Printer(FILE *out, bool json) : out_(out), json_(json) {}
    ~Printer() { flush(); }
    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;
    bool json() const { return json_; }

    void container(const std::string &name) { push(Frame::kContainer, name, ""); }
    void list(const std::string &name) { push(Frame::kList, name, ""); }
    // An entry of the list opened last; keys as they go in a path. An
    // entry is written even when it has nothing but its keys.
    void entry(const std::string &list_name, const std::string &keys) {
        push(Frame::kEntry, list_name, keys);
        reveal();
    }
    void leaf(const std::string &name, const std::string &text, JsonKind kind);
    void leaf_list(const std::string &name, const std::vector<std::string> &items, JsonKind kind);
    void empty_leaf(const std::string &name);
    // Closes the container, list or entry opened last.
    void close();
    // How many are open, and closing down to that many again (after a
    // subtree failed half-way).
    std::size_t open_count() const { return stack_.size(); }
    void close_to(std::size_t n) {
        while (stack_.size() > n) close();
    }
    // Ends the output (JSON: the closing brace) and writes it out.
    void finish();
    // Writes out what is buffered (before anything goes to standard error).
    void flush();

  private:
    struct Frame {
        enum Kind { kContainer, kList, kEntry } kind;
        std::string name, keys;
        bool shown = false;
        int items = 0;  // members written inside (JSON separators)
    };

    void push(Frame::Kind kind, const std::string &name, const std::string &keys);
    void reveal();
    // Starts a member inside the first n frames (JSON separators and
    // indentation; in text, the indentation).
    void begin_member(std::size_t n);
    void indent(std::size_t depth);
    void json_string(const std::string &s);
    void json_value(const std::string &text, JsonKind kind);
    void text_value(const std::string &text);
    // The nesting inside the first n frames.
    std::size_t depth(std::size_t n) const;

    // Output is gathered here and written in large pieces.
    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kFlushAt) spill();
    }
    void put(char c) {
        buf_.push_back(c);
        if (buf_.size() >= kFlushAt) spill();
    }
    void spill() {
        std::fwrite(buf_.data(), 1, buf_.size(), out_);
        buf_.clear();
    }
    static constexpr std::size_t kFlushAt = 1 << 16;

    FILE *out_;
    std::string buf_;
    bool json_;
    bool started_ = false;
    int top_items_ = 0;
    std::vector<Frame> stack_;
};

}  // namespace quorzctl
