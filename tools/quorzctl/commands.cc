/*
 * Carries out the commands of the tool, each a function of the options and arguments, and lists
 * them in one table that both lookup and help use. A data command creates a Client, checks its
 * path against the schema, starts a Trans and sends its requests; a changing one ends with apply.
 * The Client comes first because the schema lookups need what it loads. Several functions index
 * their arguments without checking the size, so the counts in kCommands must hold before a call.
 */
#include "commands.h"

#include <arpa/inet.h>
#include <quorz/quorz.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "batch.h"
#include "failure.h"
#include "kept_notifications.h"
#include "printer.h"
#include "schema_text.h"
#include "show.h"

namespace quorzctl {

namespace {

// Entries a list is read in, per request.
constexpr int kChunk = 1000;

// Finds the schema node of a path and refuses containers, lists and operations, so that get and
// set deal only with nodes that carry a value. A leaf-list passes as well as a leaf.
const quorz_cs_node *leaf_at(const std::string &path) {
    const quorz_cs_node *n = node_for(path);
    NodeKind k = kind_of(n);
    if (k != NodeKind::kLeaf && k != NodeKind::kLeafList)
        fail(path + " is not a leaf (show prints subtrees)");
    return n;
}

int get(const Options &o, const Args &a) {
    Client c(o);
    const quorz_cs_node *n = leaf_at(a[0]);
    Trans t(c, Trans::kRead);
    Value v;
    // The path is an argument to "%s" because the library takes a printf format here; a percent
    // sign in a list key would otherwise be read as a conversion. The other path requests do the
    // same.
    if (maapi_get_elem(c.fd(), t.th(), v.get(), "%s", a[0].c_str()) != QUORZ_OK)
        fail_library("get " + a[0]);
    std::printf("%s\n", value_text(n, *v).c_str());
    return 0;
}

int set(const Options &o, const Args &a) {
    Client c(o);
    const quorz_cs_node *n = leaf_at(a[0]);
    Value v;
    // Converts the text to the type of the leaf before the transaction starts, so a value that
    // does not fit fails without opening one.
    parse_value(n, a[1], v.get(), a[0]);
    Trans t(c, Trans::kReadWrite);
    if (maapi_set_elem(c.fd(), t.th(), v.get(), "%s", a[0].c_str()) != QUORZ_OK)
        fail_library("set " + a[0]);
    t.apply();
    return 0;
}

int create(const Options &o, const Args &a) {
    Client c(o);
    // Called just for its check: a path the schema does not know fails here, and the node itself
    // is not needed.
    node_for(a[0]);
    Trans t(c, Trans::kReadWrite);
    if (maapi_create(c.fd(), t.th(), "%s", a[0].c_str()) != QUORZ_OK)
        fail_library("create " + a[0]);
    t.apply();
    return 0;
}

// Serves the delete command; delete is a C++ keyword and cannot name a function.
int remove(const Options &o, const Args &a) {
    Client c(o);
    node_for(a[0]);
    Trans t(c, Trans::kReadWrite);
    if (maapi_delete(c.fd(), t.th(), "%s", a[0].c_str()) != QUORZ_OK)
        fail_library("delete " + a[0]);
    t.apply();
    return 0;
}

int show(const Options &o, const Args &a) {
    Client c(o);
    Trans t(c, Trans::kRead);
    Printer out(stdout, o.json);
    Shower shower(c.fd(), t.th(), out, kChunk);
    bool complete = true;
    if (a.empty()) {
        complete = shower.all();
    } else {
        shower.path(a[0]);
    }
    // The output is finished even when all() reports that something is left out; the exit status
    // then tells that it is incomplete.
    out.finish();
    return complete ? 0 : kFailed;
}

// Every edit is checked against the schema first (paths, values), so that a
// wrong batch is refused before anything is sent; then all go into one
// transaction, applied at the end.
int commit(const Options &o, const Args &a) {
    // The table demands exactly two arguments, so a[1] exists once the first is known to be -f.
    if (a[0] != "-f") fail("commit takes -f FILE", kUsage);
    const std::string &name = a[1];
    std::vector<Edit> edits;
    if (name == "-") {
        edits = read_batch(stdin, "standard input");
    } else {
        std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(name.c_str(), "r"), std::fclose);
        if (!f) fail("cannot open " + name + ": " + std::strerror(errno));
        edits = read_batch(f.get(), name);
    }
    // Connects only after the whole file has been parsed, so a syntax error is reported without
    // contacting the daemon.
    Client c(o);
    // Runs parallel to edits: slot i holds the parsed value of edit i, and stays null for create
    // and delete, which have none.
    std::vector<std::unique_ptr<Value>> values(edits.size());
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const Edit &e = edits[i];
        std::string where = name + ":" + std::to_string(e.line) + ": ";
        try {
            const quorz_cs_node *n = e.op == Edit::kSet ? leaf_at(e.path) : node_for(e.path);
            if (e.op == Edit::kSet) {
                values[i] = std::make_unique<Value>();
                parse_value(n, e.value, values[i]->get(), e.path);
            }
        } catch (const Failure &f) {
            // Puts the place in front of the reason, so a bad path on the third line of edits.txt
            // reads "edits.txt:3: " followed by the schema's complaint.
            fail(where + f.text);
        }
    }
    Trans t(c, Trans::kReadWrite);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const Edit &e = edits[i];
        int rv = QUORZ_OK;
        const char *p = e.path.c_str();
        switch (e.op) {
            case Edit::kSet:
                rv = maapi_set_elem(c.fd(), t.th(), values[i]->get(), "%s", p);
                break;
            case Edit::kCreate:
                rv = maapi_create(c.fd(), t.th(), "%s", p);
                break;
            case Edit::kDelete:
                rv = maapi_delete(c.fd(), t.th(), "%s", p);
                break;
        }
        // Failing here skips apply, and the destructor of t stops the transaction, so the edits
        // already sent are not committed either.
        if (rv != QUORZ_OK) fail_library(name + ":" + std::to_string(e.line) + ": " + e.path);
    }
    // A batch of only comments gets this far as well: it applies an empty transaction and reports
    // "committed 0 edits".
    t.apply();
    std::printf("committed %zu edit%s\n", edits.size(), edits.size() == 1 ? "" : "s");
    return 0;
}

// The top-level schema node with this tag, in any namespace.
const quorz_cs_node *top_node(uint32_t tag) {
    struct quorz_nsinfo *list = nullptr;
    // Searches the namespaces in the library's order and returns the first match, so where two
    // modules share a top-level name the earlier one decides the type.
    int n = quorz_get_nslist(&list);
    for (int i = 0; i < n; ++i) {
        for (const quorz_cs_node *t = quorz_find_cs_root(list[i].hash); t; t = t->next)
            if (t->tag == tag) return t;
    }
    return nullptr;
}

// Tag/values of an action's output or of a notification on a Printer, typed
// by the schema nodes below parent (nullptr: the top-level nodes).
void print_tag_values(Printer &out, const quorz_cs_node *parent, const quorz_tag_value_t *tvs,
                      int n) {
    // The open containers, innermost last, above parent at the bottom. For begin a, leaf b, end a,
    // the stack grows to parent and a, b is looked up below a, and the end goes back to parent.
    // While only a null parent is on it, tags are looked up among the top-level nodes.
    std::vector<const quorz_cs_node *> stack{parent};
    for (int i = 0; i < n; ++i) {
        const quorz_tag_value_t &tv = tvs[i];
        const quorz_cs_node *at = stack.back();
        const quorz_cs_node *node =
            stack.size() == 1 && !parent ? top_node(tv.tag.tag) : child_by_tag(at, tv.tag.tag);
        const char *known = quorz_hash2str(tv.tag.tag);
        // A tag without a known name is printed as its number rather than dropped.
        std::string name = known ? known : std::to_string(tv.tag.tag);
        if (tv.v.type == C_XMLBEGIN) {
            out.container(name);
            stack.push_back(node);
        } else if (tv.v.type == C_XMLEND) {
            // An end without a begin is ignored; popping here would remove parent and leave back()
            // without an element.
            if (stack.size() > 1) {
                out.close();
                stack.pop_back();
            }
        } else if (tv.v.type == C_XMLTAG) {
            out.empty_leaf(name);
        } else if (tv.v.type == C_LIST) {
            out.leaf_list(name, item_texts(node, tv.v), JsonKind::kString);
        } else {
            out.leaf(name, value_text(node, tv.v), json_kind(tv.v));
        }
    }
    // Closes containers whose end never came, so that each container opened on the printer is
    // closed again.
    while (stack.size() > 1) {
        out.close();
        stack.pop_back();
    }
}

// Owns the values of an action's parameters and answer.
struct TagValues {
    // The vector owns the array, and the destructor frees what the values point to. Never copy a
    // TagValues: both copies would free the same memory.
    std::vector<quorz_tag_value_t> v;
    ~TagValues() {
        for (quorz_tag_value_t &tv : v) quorz_free_value(&tv.v);
    }
};

int action(const Options &o, const Args &a) {
    Client c(o);
    const std::string &path = a[0];
    const quorz_cs_node *n = node_for(path);
    std::string name = node_name(n);
    // The nodes named input and output are refused by name, whatever their kind, since they
    // describe an operation and cannot be run.
    if (kind_of(n) != NodeKind::kOperation || name == "input" || name == "output")
        fail(path + " is not an rpc or action");
    const quorz_cs_node *input = child_named(n, "input");
    TagValues params;
    for (std::size_t i = 1; i < a.size(); ++i) {
        // Only the first equals sign splits, so a=b=c gives the name a and the value b=c. Without
        // one, eq is npos and substr takes the whole argument as the name.
        std::size_t eq = a[i].find('=');
        std::string pname = a[i].substr(0, eq);
        const quorz_cs_node *p = input ? child_named(input, pname) : nullptr;
        // An operation without an input node takes no parameters, so whatever name is given ends
        // here.
        if (!p || !is_data(p)) fail(path + " has no parameter " + pname);
        quorz_tag_value_t tv{};
        tv.tag.tag = p->tag;
        tv.tag.ns = p->ns;
        if (eq == std::string::npos) {
            // A bare name is accepted only for a node without a type, which has no value to give.
            if (p->type) fail("the parameter " + pname + " needs a value: " + pname + "=VALUE");
            tv.v.type = C_XMLTAG;  // an empty leaf
            tv.v.val.xmltag = tv.tag;
        } else {
            tv.v.type = C_NOEXISTS;
            parse_value(p, a[i].substr(eq + 1), &tv.v, "the parameter " + pname);
        }
        // Copies the struct but not what it points to; from here on params frees it, also when a
        // later parameter fails.
        params.v.push_back(tv);
    }
    quorz_tag_value_t *out = nullptr;
    int nout = 0;
    if (maapi_request_action(c.fd(), params.v.data(), static_cast<int>(params.v.size()), &out,
                             &nout, static_cast<int>(n->ns), "%s", path.c_str()) != QUORZ_OK)
        fail_library("action " + path);
    TagValues answer;
    // Takes over the values with a shallow copy, after which only the array is freed below.
    // Calling quorz_free_value on out as well would free the contents twice.
    answer.v.assign(out, out + nout);
    std::free(out);
    Printer printer(stdout, o.json);
    print_tag_values(printer, child_named(n, "output"), answer.v.data(), nout);
    printer.finish();
    return 0;
}

std::string address_text(const quorz_user_info &us) {
    char text[INET6_ADDRSTRLEN] = "?";
    inet_ntop(us.af == AF_INET6 ? AF_INET6 : AF_INET, us.ip, text, sizeof text);
    // The brackets keep the colons of an IPv6 address apart from the one before the port, as in
    // [::1]:52000.
    return us.af == AF_INET6 ? std::string("[") + text + "]" : text;
}

int sessions(const Options &o, const Args &) {
    Client c(o);
    std::vector<int> ids(64);
    int n;
    // The call returns how many sessions there are, even beyond the room given. With 70 sessions
    // the first call returns 70, the vector grows from 64 to 70 and the list is read again. It is
    // a loop because more may start in between; a negative result also ends it.
    while ((n = maapi_get_user_sessions(c.fd(), ids.data(), static_cast<int>(ids.size()))) >
           static_cast<int>(ids.size()))
        ids.resize(static_cast<std::size_t>(n));
    if (n < 0) fail_library("sessions");
    int mine = maapi_get_my_user_session_id(c.fd());
    std::printf("  %-6s %-16s %-12s %s\n", "USID", "USER", "CONTEXT", "FROM");
    for (int i = 0; i < n; ++i) {
        quorz_user_info us{};
        if (maapi_get_user_session(c.fd(), ids[static_cast<std::size_t>(i)], &us) != QUORZ_OK) {
            // A single session may end between the two requests and is then skipped, but with an
            // unusable connection each later request would fail too, so that ends the command.
            if (!connection_usable()) fail_library("sessions");
            continue;  // ended meanwhile
        }
        std::printf("%c %-6d %-16s %-12s %s:%u\n", us.usid == mine ? '*' : ' ', us.usid,
                    us.username, us.context, address_text(us).c_str(), unsigned(us.port));
    }
    return 0;
}

int notifications(const Options &o, const Args &a) {
    int max = 0;
    if (!a.empty()) {
        char *end = nullptr;
        long v = std::strtol(a[0].c_str(), &end, 10);
        // "10x" is refused because end stops at the x, and an empty argument because it gives 0.
        // strtol caps an overflowing number at the limit of long, which is above the range, so the
        // cast to int cannot lose anything.
        if (*end || v <= 0 || v > 1000000) fail("bad count " + a[0], kUsage);
        max = static_cast<int>(v);
    }
    Client c(o);
    Printer printer(stdout, o.json);
    printer.list("notifications");
    int rv = kept_notifications(c.fd(), max, [&](const KeptNotification &kn) {
        printer.entry("notification", std::to_string(kn.seq));
        // Text output already shows the number in the entry's heading; JSON gets it as a member of
        // its own.
        if (printer.json()) printer.leaf("seq", std::to_string(kn.seq), JsonKind::kNumber);
        // The time belongs to no schema node, so its text comes from the value alone.
        printer.leaf("time", value_text(nullptr, kn.time), JsonKind::kString);
        printer.leaf("stream", kn.stream, JsonKind::kString);
        printer.leaf("provider", kn.provider, JsonKind::kString);
        // A null parent, because the values of a notification start at a top-level node of its
        // module.
        print_tag_values(printer, nullptr, kn.values.data(), static_cast<int>(kn.values.size()));
        printer.close();
    });
    if (rv != QUORZ_OK) fail_library("notifications");
    printer.close();
    printer.finish();
    return 0;
}

// Declared ahead because kCommands refers to help and help prints kCommands.
int help(const Options &, const Args &);

// The two numbers are the fewest and the most arguments, with -1 for no upper limit. The order
// here is the order in which help prints the commands.
const std::vector<Command> kCommands = {
    {"get", "PATH", 1, 1, get, "print the value of a leaf"},
    {"set", "PATH VALUE", 2, 2, set, "set a leaf and commit"},
    {"create", "PATH", 1, 1, create,
     "create a list entry, presence container or empty leaf and commit"},
    {"delete", "PATH", 1, 1, remove, "delete a node and what is below it, and commit"},
    {"show", "[PATH]", 0, 1, show, "print a subtree (everything without PATH)"},
    {"commit", "-f FILE", 2, 2, commit,
     "apply a file of edits (set PATH VALUE / create PATH / delete PATH, one a line; - is "
     "standard input) as one transaction"},
    {"action", "PATH [NAME=VALUE...]", 1, -1, action, "run an rpc or action, print its output"},
    {"sessions", "", 0, 0, sessions, "list the user sessions (* marks this one)"},
    {"notifications", "[N]", 0, 1, notifications,
     "print the newest N notifications the simulated daemon kept (all without N)"},
    {"help", "", 0, 0, help, "this text"},
};

int help(const Options &, const Args &) {
    std::printf(
        "usage: quorzctl [--address A] [--port P] [--user U] [--group G]... [--context C]\n"
        "                [--timeout SECONDS] [--json] [--debug LEVEL] COMMAND [ARG...]\n\n"
        "Paths are absolute: /module:node/list{key1 key2}/leaf (the prefix only where a name\n"
        "is not unique). Values are the text forms of the leaves' types.\n\ncommands:\n");
    for (const Command &c : kCommands) {
        // The blank goes in only when there are arguments to show. The longest call, action with
        // its parameters, has 27 characters and fits the column of 28; a longer one would push its
        // description to the right.
        std::string call = std::string(c.name) + (*c.args ? " " : "") + c.args;
        std::printf("  %-28s %s\n", call.c_str(), c.help);
    }
    return 0;
}

}  // namespace

const std::vector<Command> &commands() {
    return kCommands;
}

// Matches the whole name, with no abbreviations, and gives nullptr for an unknown one. The pointer
// leads into the constant table, so the caller must not free it.
const Command *find_command(const std::string &name) {
    for (const Command &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace quorzctl
