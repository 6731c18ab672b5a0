#include "c_header.h"

#include <libyang/libyang.h>

#include <cctype>
#include <cstdio>
#include <map>

namespace yangc {

namespace {

// A C identifier piece: every character that may not stand in one becomes '_'.
std::string c_name(const std::string &s) {
    std::string out;
    for (char c : s) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    if (!out.empty() && std::isdigit(static_cast<unsigned char>(out[0]))) out.insert(0, "_");
    return out;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

bool write_c_header(const Model &model, const std::string &guard_hint, std::string &out,
                    std::vector<std::string> &errors) {
    std::string guard = "QUORZ_SCHEMA_" + c_name(guard_hint) + "_H";
    for (char &c : guard) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out =
        "/* Name and namespace hashes of the compiled YANG modules, made by quorz_yangc.\n"
        "   Do not edit. */\n#ifndef " +
        guard + "\n#define " + guard + "\n";
    std::map<std::string, std::string> defined;  // identifier -> what it names
    bool ok = true;
    auto define = [&](const std::string &id, const std::string &value, const std::string &what) {
        auto it = defined.find(id);
        if (it != defined.end()) {
            if (it->second != what) {
                errors.push_back("C names " + it->second + " and " + what + " are both " + id);
                ok = false;
            }
            return;
        }
        defined.emplace(id, what);
        out += "#define " + id + " " + value + "\n";
    };
    for (const Section *sec : model.order) {
        std::string p = c_name(sec->module->prefix);
        out += "\n/* module " + std::string(sec->module->name) + " */\n";
        define(p + "__ns", hex(sec->hash) + "u",
               std::string("the namespace of ") + sec->module->name);
        define(p + "__uri", "\"" + std::string(sec->module->ns) + "\"",
               std::string("the URI of ") + sec->module->name);
        for (const std::string &name : sec->names) {
            define(p + "_" + c_name(name), hex(model.names.names().at(name)) + "u",
                   sec->module->name + std::string(":") + name);
        }
    }
    out += "\n#endif\n";
    return ok;
}

}  // namespace yangc
