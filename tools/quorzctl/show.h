// Reading a subtree of the daemon's data and handing it to a Printer: the
// whole data tree, or the node one path names (a container, a list, a list
// entry or a leaf). Containers and entries are read as objects (one request
// for all their leaves), lists in chunks of entries.
#pragma once

#include <string>
#include <vector>

#include "client.h"
#include "printer.h"

namespace quorzctl {

class Shower {
  public:
    Shower(int fd, int th, Printer &out, int chunk) : fd_(fd), th_(th), out_(out), chunk_(chunk) {}

    // Every top-level data node of every namespace. A subtree whose data
    // provider cannot serve it is reported on standard error and left out;
    // returns false when that happened.
    bool all();
    // The node at path; fails when it does not exist.
    void path(const std::string &path);

  private:
    // The data children of a container or list, worked out once for all its
    // entries: their kinds, names, path steps, and where the keys are.
    struct Kid {
        const quorz_cs_node *n;
        NodeKind kind;
        std::string name;  // as printed
        std::string step;  // as it goes in a path
        bool key;
    };
    struct Shape {
        const quorz_cs_node *node;
        std::vector<Kid> kids;
        std::vector<std::size_t> keys;  // positions of the keys among kids
        bool subtrees = false;          // a container or list among the kids
    };
    Shape shape_of(const quorz_cs_node *n) const;

    void node(const quorz_cs_node *n, const std::string &path, const std::string &name);
    void container(const quorz_cs_node *n, const std::string &path, const std::string &name);
    void list(const quorz_cs_node *n, const std::string &path, const std::string &name);
    void entry(const Shape &list, const std::string &list_path, const std::string &name,
               const quorz_value_t *values, int count);
    void object(const Shape &shape, const std::string &path, const quorz_value_t *values, int count,
                bool is_entry);
    void leaf(const quorz_cs_node *n, const std::string &name, const quorz_value_t &v);
    std::string child_name(const quorz_cs_node *parent, const quorz_cs_node *child) const;
    // Runs show_subtree; when showing everything, a subtree that fails
    // (its provider is missing or refuses) is reported and left out.
    template <class F>
    void guarded(F &&show_subtree);

    bool lenient_ = false;
    bool complete_ = true;

    int fd_;
    int th_;
    Printer &out_;
    int chunk_;
};

}  // namespace quorzctl
