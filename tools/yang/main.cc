// quorz_yangc: compiles YANG modules with libyang into the schema file the
// simulated daemon serves to the library, and into a C header of name and
// namespace hashes for providers.
//
//   quorz_yangc [-p DIR]... [-F MODULE:FEATURE,...]... [-c NAME=PATH]...
//               [-a NAME=PATH]... [--hash NAME=VALUE]... [-o SCHEMA_FILE]
//               [-H HEADER] [--strict] MODULE.yang...
//
// Exit status: 0 done (notes about unsupported statements go to standard
// error), 1 a module does not compile, names collide, or --strict and a
// statement is not supported; 2 a bad command line or an unwritable output.
#include <libyang/libyang.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "c_header.h"
#include "name_hash.h"
#include "schema.h"

namespace {

const char *const kUsage =
    "usage: quorz_yangc [-p DIR]... [-F MODULE:FEATURE,...]... [-c NAME=PATH]...\n"
    "                   [-a NAME=PATH]... [--hash NAME=VALUE]... [-o SCHEMA_FILE] [-H HEADER]\n"
    "                   [--strict] MODULE.yang...\n"
    "  -p DIR           also search DIR for imported modules (the folder of each\n"
    "                   module given is searched too)\n"
    "  -F MOD:F1,F2     enable only these features of MOD (default: all features)\n"
    "  -c NAME=PATH     callpoint NAME at the data node PATH (/module:node/...)\n"
    "  -a NAME=PATH     actionpoint NAME at the rpc or action PATH\n"
    "  --hash NAME=VALUE  the name NAME gets the hash VALUE (1..2147483647) instead\n"
    "                   of its computed one (as the qz:hash statement does)\n"
    "  -o FILE          the schema file for the simulated daemon\n"
    "  -H FILE          the C header of name and namespace hashes\n"
    "  --strict         statements that are not carried are errors\n";

// What the command line asked for. The two point maps are keyed by path, with the name as the
// value. A module missing from features gets all its features, while one present with an empty
// list gets none.
struct Options {
    std::vector<std::string> search, files;
    std::map<std::string, std::vector<std::string>> features;
    std::map<std::string, std::string> callpoints, actionpoints;
    std::map<std::string, uint32_t> hashes;
    std::string out, header;
    bool strict = false;
};

int usage(const char *msg) {
    if (msg) std::fprintf(stderr, "quorz_yangc: %s\n", msg);
    std::fputs(kUsage, stderr);
    return 2;
}

// Splits NAME=PATH at the first equals sign and files the name under the path: cp=/m:a sets
// to["/m:a"] to cp. The name must not be empty and the path must start with a slash. A path given
// again takes the later name.
bool point(const std::string &arg, std::map<std::string, std::string> &to) {
    auto eq = arg.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 >= arg.size() || arg[eq + 1] != '/')
        return false;
    to[arg.substr(eq + 1)] = arg.substr(0, eq);
    return true;
}

// Returns -1 when the run should go on and otherwise the exit status: 0 after printing help, 2
// after a bad argument. Arguments are taken in order, so help counts only if nothing before it was
// rejected.
int parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i onto the option's value, so the loop does not read it again as an option or a
        // file; gives null when the option comes last.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--hash") {
            const char *v = value();
            std::string text = v ? v : "";
            auto eq = text.find('=');
            uint32_t h = 0;
            if (!v || eq == 0 || eq == std::string::npos ||
                !yangc::parse_hash(text.substr(eq + 1), h))
                return usage(("bad --hash " + text + " (NAME=VALUE, VALUE 1..2147483647)").c_str());
            auto [it, fresh] = o.hashes.emplace(text.substr(0, eq), h);
            // Repeating a name with the same hash is accepted; only a different value is an error.
            if (!fresh && it->second != h)
                return usage(("two hashes for the name " + text.substr(0, eq)).c_str());
        } else if (a == "-p" || a == "-F" || a == "-c" || a == "-a" || a == "-o" || a == "-H") {
            const char *v = value();
            if (!v) return usage(("missing value after " + a).c_str());
            if (a == "-p") o.search.push_back(v);
            if (a == "-o") o.out = v;
            if (a == "-H") o.header = v;
            if (a == "-c" && !point(v, o.callpoints))
                return usage(("bad callpoint " + std::string(v)).c_str());
            if (a == "-a" && !point(v, o.actionpoints))
                return usage(("bad actionpoint " + std::string(v)).c_str());
            if (a == "-F") {
                std::string f = v;
                auto colon = f.find(':');
                if (colon == 0 || colon == std::string::npos)
                    return usage(("bad feature list " + f).c_str());
                // Indexing creates the entry even when no names follow, so "m:" alone enables no
                // feature of m. Repeated -F options for one module add up.
                std::vector<std::string> &list = o.features[f.substr(0, colon)];
                std::string rest = f.substr(colon + 1);
                // Empty pieces are skipped: "a,,b" gives a and b. For the last piece comma is set
                // to the end of the text, so pos steps past it and the loop ends.
                for (std::size_t pos = 0; pos < rest.size();) {
                    auto comma = rest.find(',', pos);
                    if (comma == std::string::npos) comma = rest.size();
                    if (comma > pos) list.push_back(rest.substr(pos, comma - pos));
                    pos = comma + 1;
                }
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.empty()) return usage("no module given");
    if (o.out.empty() && o.header.empty()) return usage("nothing to write: give -o or -H");
    return -1;
}

// libyang's messages, kept until a failure is reported.
std::vector<std::string> g_messages;

void log_message(LY_LOG_LEVEL level, const char *msg, const char *path) {
    // libyang's levels grow with detail, so this keeps errors and warnings only.
    if (level > LY_LLWRN) return;
    std::string m = msg ? msg : "";
    if (path && *path) m += std::string(" (") + path + ")";
    g_messages.push_back((level == LY_LLERR ? "error: " : "warning: ") + m);
}

std::string module_name_of(const std::string &file) {
    std::string base = file.substr(file.find_last_of('/') + 1);
    return base.substr(0, base.find_first_of("@."));
}

// Writes the bytes to a temporary file beside path and renames it over path.
bool write_file(const std::string &path, const std::string &bytes) {
    // The temporary file sits in the target's folder, so the rename stays within one directory,
    // and a failed write leaves the old file as it was.
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        // The flush brings out an error for bytes still held in the stream's buffer before the
        // rename can happen; the end of the block then closes the file.
        if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
            !f.flush()) {
            std::fprintf(stderr, "quorz_yangc: cannot write %s: %s\n", tmp.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "quorz_yangc: cannot rename %s to %s: %s\n", tmp.c_str(), path.c_str(),
                     std::strerror(errno));
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    int rv = parse(argc, argv, o);
    if (rv >= 0) return rv;

    // With LY_LOLOG alone libyang passes its messages to the callback and does not store them, so
    // g_messages is where they have to be read from.
    ly_set_log_clb(log_message, 1);
    ly_log_options(LY_LOLOG);
    ly_ctx *ctx = nullptr;
    // The working directory is not searched by itself, so imports are looked for in the folders
    // added below. Imported modules get their features enabled, and a compiled node's priv pointer
    // leads to its parsed statement.
    uint16_t flags = LY_CTX_NO_YANGLIBRARY | LY_CTX_DISABLE_SEARCHDIR_CWD | LY_CTX_SET_PRIV_PARSED |
                     LY_CTX_ENABLE_IMP_FEATURES;
    if (ly_ctx_new(nullptr, flags, &ctx) != LY_SUCCESS) {
        std::fprintf(stderr, "quorz_yangc: cannot create the YANG context\n");
        return 1;
    }
    for (const std::string &d : o.search) ly_ctx_set_searchdir(ctx, d.c_str());
    for (const std::string &f : o.files) {
        auto slash = f.find_last_of('/');
        ly_ctx_set_searchdir(ctx, slash == std::string::npos ? "." : f.substr(0, slash).c_str());
    }

    std::vector<const lys_module *> given;
    bool failed = false;
    for (const std::string &f : o.files) {
        // Messages are gathered per file, so a failure prints only those that belong to it.
        g_messages.clear();
        std::vector<const char *> feats;
        auto it = o.features.find(module_name_of(f));
        if (it == o.features.end()) {
            feats.push_back("*");
        } else {
            // These pointers borrow from o.features, which outlives the parse. libyang needs the
            // array to end with a null.
            for (const std::string &s : it->second) feats.push_back(s.c_str());
        }
        feats.push_back(nullptr);
        ly_in *in = nullptr;
        lys_module *mod = nullptr;
        LY_ERR err = ly_in_new_filepath(f.c_str(), 0, &in);
        if (err == LY_SUCCESS) {
            LYS_INFORMAT fmt =
                f.size() > 4 && f.compare(f.size() - 4, 4, ".yin") == 0 ? LYS_IN_YIN : LYS_IN_YANG;
            err = lys_parse(ctx, in, fmt, feats.data(), &mod);
            ly_in_free(in, 0);
        } else {
            g_messages.push_back(std::string("error: cannot read the file: ") +
                                 std::strerror(errno));
        }
        // Goes on to the next file after a failure, so that one run reports on all the files
        // given. Warnings of a file that parses are not printed.
        if (err != LY_SUCCESS) {
            for (const std::string &m : g_messages)
                std::fprintf(stderr, "quorz_yangc: %s: %s\n", f.c_str(), m.c_str());
            if (g_messages.empty())
                std::fprintf(stderr, "quorz_yangc: %s: error: the module does not compile\n",
                             f.c_str());
            failed = true;
            continue;
        }
        given.push_back(mod);
    }
    if (failed) {
        ly_ctx_destroy(ctx);
        return 1;
    }

    // The points and pinned hashes have to be in the model before build_model is called, since
    // they reach it only through the model.
    yangc::Model model;
    model.callpoints = o.callpoints;
    model.actionpoints = o.actionpoints;
    for (const auto &[name, hash] : o.hashes) model.names.pin(name, hash);
    yangc::build_model(model, ctx, given);

    for (const auto &[key, note] : model.notes.notes) {
        std::fprintf(
            stderr, "quorz_yangc: %s: %s: '%s' is not supported: %s (%d use%s, first at %s)\n",
            key.first.c_str(), o.strict ? "error" : "warning", key.second.c_str(),
            note.what.c_str(), note.count, note.count == 1 ? "" : "s", note.first_path.c_str());
    }
    // The header text is made before the errors are printed, because a clash of C names adds to
    // model.errors. It stays in memory until the status is known, so a clash leaves both output
    // files untouched.
    std::string header;
    if (!o.header.empty()) {
        std::string hint = module_name_of(o.header);
        yangc::write_c_header(model, hint, header, model.errors);
    }
    for (const std::string &e : model.errors)
        std::fprintf(stderr, "quorz_yangc: error: %s\n", e.c_str());
    // Notes fail the run only under --strict; any entry in model.errors fails it regardless.
    int status = !model.errors.empty() || (o.strict && !model.notes.notes.empty()) ? 1 : 0;
    if (status == 0) {
        // The schema goes first: if it cannot be written the header is not tried, while a header
        // failure leaves the new schema in place.
        if (!o.out.empty() && !write_file(o.out, yangc::schema_file_term(model).to_binary()))
            status = 2;
        if (status == 0 && !o.header.empty() && !write_file(o.header, header)) status = 2;
    }
    // The model's sections point at libyang's modules, so the context has to live until both
    // outputs are made.
    ly_ctx_destroy(ctx);
    return status;
}
