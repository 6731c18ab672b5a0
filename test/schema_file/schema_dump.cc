/*
 * Queries the installed schema and collects the answers in one growing text: namespaces with their
 * trees, types, names, paths and finally a hand-built keypath. print_node and print_choices call
 * each other to walk a tree, and a type they meet is put through the same probe texts as the types
 * looked up by name. Failed conversions and path lookups are printed as error number and message,
 * so they are compared just like successes. The order comes from fixed arrays and the schema's own
 * links, which keeps two dumps comparable.
 */
#include "schema_dump.h"

#include <quorz/core.h>
#include <quorz/schema.h>
#include <quorz/type.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sample {
namespace {

// Each call formats into a buffer of 1024 bytes, so one piece holds at most 1023 characters;
// longer lines are built from several calls, as in print_node.
class Out {
  public:
    // The attribute counts the hidden this as argument 1, so fmt is 2.
    void operator()(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, fmt);
        char buf[1024];
        std::vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        text_ += buf;
    }
    // Moves the text out, so it is called once, after the last piece.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// Never returns null, so the result can go straight to a %s.
const char *name_of(uint32_t tag) {
    const char *n = quorz_hash2str(tag);
    return n ? n : "?";
}

// A value printed by a type, or the error it gives.
void print_value(Out &out, quorz_type *type, const quorz_value_t *v) {
    char text[256];
    int n = quorz_val2str(type, v, text, sizeof text);
    if (n < 0) {
        out("<%d %s>", quorz_errno, quorz_lasterr());
    } else {
        out("'%s'", text);
    }
}

// Each text goes to every probed type, so refusals are recorded too: 80 lies within port-t's 1 to
// 1024 but below late-t's 1000.
const char *const kProbes[] = {
    "",      "80", "2000",   " 22 ",   "blue", "green",    "a:one",  "two",
    "b0 b3", "b1", "x1 x70", "1.25",   "-0.5", "10.0.0.1", "80 443", "80 443 8080 1",
    "ab",    "a",  "0a:ff",  "1.3.6.1"};

// How a type reads (and prints back) every probe text.
void probe_type(Out &out, quorz_type *type) {
    // Starts with a space because the callers leave their line open.
    out(" bitbig=%d digits=%d\n", quorz_type_bitbig_size(type), quorz_type_fraction_digits(type));
    for (const char *text : kProbes) {
        quorz_value_t v{};
        out("    [%s] ", text);
        if (quorz_str2val(type, text, &v) != QUORZ_OK) {
            out("<%d %s>\n", quorz_errno, quorz_lasterr());
            continue;
        }
        out("kind %u ", v.type);
        print_value(out, type, &v);
        const char *constant = quorz_val2str_const(type, &v);
        if (constant) out(" const '%s'", constant);
        out("\n");
        // Reached only after a successful conversion. The constant text has been copied into out
        // by now.
        quorz_free_value(&v);
    }
}

// Declared ahead because print_choices and print_node are mutually recursive.
void print_node(Out &out, const quorz_cs_node *n, int depth);

void print_choices(Out &out, const quorz_cs_choice *ch, int depth) {
    for (; ch; ch = ch->next) {
        out("%*schoice %s num=%d default=%s parent=%s in-case=%s\n", depth * 2, "",
            name_of(ch->tag), ch->num, ch->default_case ? name_of(ch->default_case->tag) : "-",
            ch->parent ? name_of(ch->parent->tag) : "-",
            ch->parent_case ? name_of(ch->parent_case->tag) : "-");
        for (const quorz_cs_case *c = ch->cases; c; c = c->next) {
            out("%*scase %s first=%s last=%s choice=%s\n", depth * 2 + 2, "", name_of(c->tag),
                c->first ? name_of(c->first->tag) : "-", c->last ? name_of(c->last->tag) : "-",
                c->parent ? name_of(c->parent->tag) : "-");
            for (const quorz_cs_node *m = c->first; m; m = m->next) {
                print_node(out, m, depth + 2);
                // Checked after printing, so last is included and the walk does not follow next
                // out of the case. For tcp, first equals last and one node is printed.
                if (m == c->last) break;
            }
            print_choices(out, c->choices, depth + 2);
        }
    }
}

void print_node(Out &out, const quorz_cs_node *n, int depth) {
    out("%*snode %s ns=%u flags=0x%x vtype=%u a=%d b=%d cmp=%u parent=%s", depth * 2, "",
        name_of(n->tag), n->ns, n->flags, n->vtype, n->num_a, n->num_b, n->cmp,
        n->parent ? name_of(n->parent->tag) : "-");
    if (n->keys) {
        out(" keys=");
        // A zero tag ends the keys, and a null key ends the meta data below, so neither needs a
        // count.
        for (const uint32_t *k = n->keys; *k; ++k) out("%s,", name_of(*k));
    }
    if (n->meta_data) {
        for (const quorz_cs_meta_data *m = n->meta_data; m->key; ++m)
            out(" meta[%s=%s]", m->key, m->value ? m->value : "(null)");
    }
    if (n->defval) {
        out(" default kind %u ", n->defval->type);
        print_value(out, n->type, n->defval);
    }
    out("\n");
    if (n->type) {
        out("%*s  type", depth * 2, "");
        probe_type(out, n->type);
    }
    print_choices(out, n->choices, depth + 1);
    for (const quorz_cs_node *c = n->children; c; c = c->next) print_node(out, c, depth + 1);
}

// The path from the top to n, by names.
std::string path_of(const quorz_cs_node *n) {
    std::string p;
    // Prepends each ancestor: /tcp-port, /server/tcp-port, /servers/server/tcp-port. Choices and
    // cases add no step, and a null n gives an empty string.
    for (; n; n = n->parent) p = "/" + std::string(name_of(n->tag)) + p;
    return p;
}

void resolve(Out &out, const quorz_cs_node *start, const char *path) {
    // Cleared so that a null result without an error prints 0, not the number left by an earlier
    // call.
    quorz_errno = 0;
    const quorz_cs_node *n = quorz_find_cs_node_path(start, path);
    // The temporary strings from path_of live until the end of this statement, so their c_str
    // pointers stay valid during the call.
    out("path %s%s%s -> ", start ? path_of(start).c_str() : "", start ? " + " : "", path);
    if (n) {
        out("%s\n", path_of(n).c_str());
    } else {
        out("<%d %s>\n", quorz_errno, quorz_lasterr());
    }
}

}  // namespace

std::string dump_schema() {
    Out out;
    quorz_nsinfo *list = nullptr;
    int n = quorz_get_nslist(&list);
    out("published %d\n", n);
    for (int k = 0; k < n; ++k) {
        out("ns %s %s %u %s %s\n", list[k].uri, list[k].prefix, list[k].hash,
            list[k].ns_text4 ? list[k].ns_text4 : "-", list[k].ns_text5 ? list[k].ns_text5 : "-");
    }
    // The sample's three namespaces, then one it does not have.
    const uint32_t spaces[] = {100, 200, 300, 999};
    for (uint32_t ns : spaces) {
        const char *prefix = quorz_ns2prefix(ns);
        out("namespace %u prefix %s\n", ns, prefix ? prefix : "-");
        for (const quorz_cs_node *r = quorz_find_cs_root(ns); r; r = r->next) print_node(out, r, 1);
    }
    const char *const type_names[] = {"port-t",  "late-t",  "color",   "user-t",  "ident",
                                      "idr-t",   "flags-t", "wide-t",  "money-t", "addr-t",
                                      "ports-t", "few-t",   "short-t", "mac-t",   "nope"};
    for (const char *t : type_names) {
        quorz_type *type = quorz_find_ns_type(100, t);
        // Only the absent text ends the line; otherwise probe_type continues it.
        out("type a:%s %s", t, type ? "found" : "absent\n");
        if (type) probe_type(out, type);
    }
    quorz_type *builtin = quorz_find_ns_type(0, "uint16");
    out("type uint16 %s", builtin ? "found" : "absent\n");
    if (builtin) probe_type(out, builtin);
    const char *const names[] = {"servers", "server", "port", "tcp-port", "status", "one", "nope"};
    for (const char *name : names) {
        uint32_t h = quorz_str2hash(name);
        // A hash of 0 is taken as an unknown name and prints a dash.
        out("name %s -> %u -> %s\n", name, h, h ? name_of(h) : "-");
    }
    // Includes a quoted key with a blank and a brace, doubled slashes, a position, an unknown
    // prefix, the mount prefixes aa, bb and cc, and a path without a leading slash.
    const char *const paths[] = {"/servers",
                                 "/servers/server{\"a }b\" x}/port",
                                 "//a:servers//server[3]/a:name",
                                 "/servers/server/tcp-port",
                                 "/servers/..",
                                 "/nope",
                                 "/z:servers",
                                 "/servers/nope",
                                 "/servers/a:nope",
                                 "/mnt/x",
                                 "/mnt/b:x",
                                 "/aa:servers/server",
                                 "/bb:status",
                                 "/cc:servers",
                                 "/a:servers",
                                 "/status",
                                 "servers"};
    for (const char *p : paths) resolve(out, nullptr, p);
    const quorz_cs_node *server = quorz_find_cs_node_path(nullptr, "/servers/server");
    // Without this check a null start would turn the relative lookups into different ones.
    if (server) {
        resolve(out, server, "./port/../name");
        resolve(out, server, "..");
        resolve(out, server, "../mnt/x");
    }
    // /a:servers/server{www}/port, leaf first.
    quorz_hkeypath_t kp{};
    // Index 0 is the leaf, so servers sits at 3. The tags 1001, 1002 and 1004 are SERVERS, SERVER
    // and PORT.
    kp.len = 4;
    kp.v[3][0].type = C_XMLTAG;
    kp.v[3][0].val.xmltag = {1001, 100};
    kp.v[2][0].type = C_XMLTAG;
    kp.v[2][0].val.xmltag = {1002, 100};
    // Only the key's kind is set; its value stays zeroed. C_NOEXISTS ends the key after one
    // element.
    kp.v[1][0].type = C_BUF;
    kp.v[1][1].type = C_NOEXISTS;
    kp.v[0][0].type = C_XMLTAG;
    kp.v[0][0].val.xmltag = {1004, 100};
    // Levels count from the top, so 4, the full length, is port; 0 and 5 lie just outside the
    // path.
    for (int level = 0; level <= 5; ++level) {
        const quorz_cs_node *node = find_val_schema(&kp, level);
        out("keypath level %d -> %s\n", level, node ? path_of(node).c_str() : "-");
    }
    return out.take();
}

}  // namespace sample
