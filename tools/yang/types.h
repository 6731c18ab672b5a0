// YANG types as the library knows them: a value kind, and either a built-in
// type name (namespace 0) or a derived type item of a namespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "etf.h"
#include "model.h"

struct lysc_type;
struct lysp_type;
struct lyd_value;

namespace yangc {

struct TypeRef {
    int vtype = 0;        // value kind of the leaf's values
    uint32_t ns = 0;      // 0: a built-in type
    std::string name;     // empty: no type (an empty leaf)
    bool mapped = false;  // a well-known typedef served by a built-in type
};

// Where a type is used, for naming its derived types and for notes.
struct TypeSite {
    Model &model;
    Section &section;                 // namespace of the node that uses the type
    std::string hint;                 // name for derived types: the typedef's or the leaf's
    std::string path;                 // schema path of the node, for notes
    std::vector<Term> &restrictions;  // restrictions only the daemon enforces
};

// The library's view of a compiled type. pt is the type as written at the
// leaf (for typedef names), or null.
TypeRef translate_type(TypeSite &site, const lysc_type *t, const lysp_type *pt);

// The value term of a default value; false when it has none the library
// could carry.
bool default_term(const TypeRef &ref, const lyd_value *v, Term &out);

}  // namespace yangc
