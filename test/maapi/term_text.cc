/*
 * Converts Erlang terms between a text notation and the external binary format of the ei library.
 * Going in, a recursive parser builds a tree of nodes, which is then encoded with a leading
 * version byte. Going out, a recursive printer walks the encoded bytes and appends text, moving
 * one shared index past each term. Running text through both directions gives a single spelling,
 * so terms written differently can be compared as strings. Malformed text raises
 * std::invalid_argument, while bytes that do not decode yield "<bad term>".
 */
#include "term_text.h"

#include <ei.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace mtest {

namespace {

// A parsed term, encoded once its element counts are known.
struct Node {
    // The kind decides which of the other fields counts. Int is the default, so number() sets a
    // kind only for the other two number forms.
    enum Kind { Int, UInt, Float, Atom, String, Binary, Tuple, List } kind = Int;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    std::string text;  // atom, string, binary bytes
    std::vector<Node> items;
    // A node cannot contain itself by value, hence the pointer. It also makes Node movable but not
    // copyable.
    std::unique_ptr<Node> tail;  // improper list tail
};

// Recursive descent over the text, with p_ at the next unread character; each reading method
// leaves p_ just past what it took. Only a reference to the text is kept, so the string must
// outlive the parser.
class Parser {
  public:
    explicit Parser(const std::string &t) : t_(t) {}

    // The first character selects the form. at() has consumed the opening bracket or quote by the
    // time seq() or quoted() runs, while binary() and number() start at their own first character.
    // An atom without quotes must begin with a lowercase letter.
    Node term() {
        skip();
        if (at('{')) return seq('}', Node::Tuple);
        if (at('[')) return seq(']', Node::List);
        // compare() stops at the end of the text, so when fewer than two characters are left this
        // is simply no match.
        if (t_.compare(p_, 2, "<<") == 0) return binary();
        if (at('"')) {
            Node n;
            // Double quotes outside a binary make a string, which Erlang treats as a list of
            // bytes: "ab" is printed back as [97,98].
            n.kind = Node::String;
            n.text = quoted('"');
            return n;
        }
        if (at('\'')) {
            Node n;
            n.kind = Node::Atom;
            n.text = quoted('\'');
            return n;
        }
        char c = peek();
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') return number();
        if (std::islower(static_cast<unsigned char>(c))) {
            Node n;
            n.kind = Node::Atom;
            while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) ||
                                      t_[p_] == '_' || t_[p_] == '@'))
                n.text += t_[p_++];
            return n;
        }
        // Empty text ends up here too, since peek() returns a zero character at the end. fail()
        // does not return, so no node is needed after it.
        fail("unexpected character");
    }

    // term() stops after one complete term, so without this call the rest of a text such as "1 2"
    // would be ignored.
    void end() {
        skip();
        if (p_ != t_.size()) fail("trailing text");
    }

  private:
    [[noreturn]] void fail(const char *why) {
        throw std::invalid_argument(std::string(why) + " at " + std::to_string(p_) + " in " + t_);
    }
    void skip() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    // Skipping blanks here is what allows them between tokens; p_ moves past them even if the
    // character is then not taken.
    char peek() {
        skip();
        return p_ < t_.size() ? t_[p_] : '\0';
    }
    // Consumes the character only on a match, so callers can try one alternative after another.
    bool at(char c) {
        if (peek() != c) return false;
        ++p_;
        return true;
    }
    void expect(char c) {
        if (!at(c)) fail("expected another character");
    }

    // A comma must be followed by another term, so "{1,}" fails. A tail is accepted only in a list
    // and after at least one element, as in [1,2|3]; in a tuple the bar fails at expect().
    Node seq(char close, Node::Kind kind) {
        Node n;
        n.kind = kind;
        if (at(close)) return n;
        for (;;) {
            n.items.push_back(term());
            if (at(',')) continue;
            if (kind == Node::List && at('|')) {
                n.tail = std::make_unique<Node>(term());
                expect(close);
                return n;
            }
            expect(close);
            return n;
        }
    }

    // Accepts quoted text or a list of byte values, so <<"ab">> and <<97,98>> give the same node.
    // With <<>> neither branch runs and the text stays empty.
    Node binary() {
        p_ += 2;
        Node n;
        n.kind = Node::Binary;
        if (peek() == '"') {
            ++p_;
            n.text = quoted('"');
        } else if (peek() != '>') {
            for (;;) {
                Node b = number();
                // The kind is tested before the value because number() may return a float or a
                // large unsigned number, for which i is still 0 and would pass the range test.
                if (b.kind != Node::Int || b.i < 0 || b.i > 255) fail("bad byte");
                n.text += static_cast<char>(b.i);
                if (!at(',')) break;
            }
        }
        skip();
        if (t_.compare(p_, 2, ">>") != 0) fail("expected >>");
        p_ += 2;
        return n;
    }

    // The text up to the closing quote, with \\, \", \' and \n escapes.
    std::string quoted(char q) {
        // The opening quote is already consumed. Blanks are kept because the loop does not call
        // skip(), and a backslash before any character other than n or 0 yields that character
        // itself.
        std::string out;
        while (p_ < t_.size() && t_[p_] != q) {
            char c = t_[p_++];
            if (c == '\\' && p_ < t_.size()) {
                c = t_[p_++];
                if (c == 'n') c = '\n';
                if (c == '0') c = '\0';
            }
            out += c;
        }
        if (p_ >= t_.size()) fail("unterminated text");
        ++p_;
        return out;
    }

    Node number() {
        skip();
        std::size_t start = p_;
        // At the end of the text this reads the terminating zero of the string, which is well
        // defined; the missing digits are reported further down.
        if (t_[p_] == '-') ++p_;
        while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_;
        // Only a point makes a float. There is no exponent form: in "1e5" the number ends after
        // the 1.
        bool is_float = p_ < t_.size() && t_[p_] == '.';
        if (is_float) {
            ++p_;
            while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_;
        }
        std::string digits = t_.substr(start, p_ - start);
        if (digits.empty() || digits == "-") fail("bad number");
        Node n;
        if (is_float) {
            n.kind = Node::Float;
            n.d = std::strtod(digits.c_str(), nullptr);
        } else if (digits[0] != '-' && digits.size() >= 19 &&
                   std::strtoull(digits.c_str(), nullptr, 10) > INT64_MAX) {
            // Values that do not fit a signed 64-bit integer, such as 9223372036854775808, are
            // kept unsigned. That limit has 19 digits, so shorter numbers need no test.
            n.kind = Node::UInt;
            n.u = std::strtoull(digits.c_str(), nullptr, 10);
        } else {
            n.i = std::strtoll(digits.c_str(), nullptr, 10);
        }
        return n;
    }

    const std::string &t_;
    std::size_t p_ = 0;
};

// Writes a node and everything below it in order. Tuple and list headers carry their element count
// and come before the elements.
void encode(ei_x_buff *x, const Node &n) {
    switch (n.kind) {
        case Node::Int:
            ei_x_encode_longlong(x, n.i);
            break;
        case Node::UInt:
            ei_x_encode_ulonglong(x, n.u);
            break;
        case Node::Float:
            ei_x_encode_double(x, n.d);
            break;
        case Node::Atom:
            ei_x_encode_atom_len(x, n.text.data(), static_cast<int>(n.text.size()));
            break;
        case Node::String:
            ei_x_encode_string_len(x, n.text.data(), static_cast<int>(n.text.size()));
            break;
        case Node::Binary:
            ei_x_encode_binary(x, n.text.data(), static_cast<long>(n.text.size()));
            break;
        case Node::Tuple:
            ei_x_encode_tuple_header(x, static_cast<long>(n.items.size()));
            for (const Node &e : n.items) encode(x, e);
            break;
        case Node::List:
            // ei writes a list header with count 0 as the empty list itself, so writing one here
            // and then the empty list below would produce two terms for [].
            if (!n.items.empty()) {
                ei_x_encode_list_header(x, static_cast<long>(n.items.size()));
                for (const Node &e : n.items) encode(x, e);
            }
            // The elements must be followed by a tail: the given term in [1|2], or the empty list
            // that ends a proper list.
            if (n.tail) {
                encode(x, *n.tail);
            } else {
                ei_x_encode_empty_list(x);
            }
            break;
    }
}

// Follows the rule by which the parser reads atoms without quotes, so an atom printed bare is read
// back as the same atom.
bool bare_atom(const std::string &a) {
    if (a.empty() || !std::islower(static_cast<unsigned char>(a[0]))) return false;
    for (char c : a)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '@') return false;
    return true;
}

// Prints the term at *index and moves past it; false when it does not decode.
bool print_at(const char *buf, int *index, std::string &out) {
    // Looks at the term without moving the index. The size is needed below to allocate room for
    // strings and binaries.
    int type = 0, size = 0;
    if (ei_get_type(buf, index, &type, &size) < 0) return false;
    switch (type) {
        case ERL_SMALL_INTEGER_EXT:
        case ERL_INTEGER_EXT:
        case ERL_SMALL_BIG_EXT:
        case ERL_LARGE_BIG_EXT: {
            long long v;
            unsigned long long u;
            // The start is remembered so that each attempt decodes the same term: signed first,
            // then unsigned for values up to 18446744073709551615, and finally a placeholder for
            // anything larger.
            int at = *index;
            if (ei_decode_longlong(buf, index, &v) == 0) {
                out += std::to_string(v);
                return true;
            }
            *index = at;
            if (ei_decode_ulonglong(buf, index, &u) == 0) {
                out += std::to_string(u);
                return true;
            }
            *index = at;
            out += "<bignum>";
            return ei_skip_term(buf, index) == 0;
        }
        case ERL_FLOAT_EXT:
        case NEW_FLOAT_EXT: {
            double d;
            if (ei_decode_double(buf, index, &d) < 0) return false;
            char text[64];
            // Seventeen significant digits are enough to tell any two doubles apart; 0.1 comes out
            // as 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.17g", d);
            out += text;
            return true;
        }
        case ERL_ATOM_EXT:
        case ERL_SMALL_ATOM_EXT:
        case ERL_ATOM_UTF8_EXT:
        case ERL_SMALL_ATOM_UTF8_EXT: {
            char atom[MAXATOMLEN_UTF8];
            if (ei_decode_atom(buf, index, atom) < 0) return false;
            std::string a(atom);
            if (bare_atom(a)) {
                out += a;
            } else {
                out += "'";
                for (char c : a) {
                    // Escapes the two characters that would otherwise end the quoted text early or
                    // be taken as an escape by quoted().
                    if (c == '\'' || c == '\\') out += '\\';
                    out += c;
                }
                out += "'";
            }
            return true;
        }
        case ERL_SMALL_TUPLE_EXT:
        case ERL_LARGE_TUPLE_EXT: {
            int arity;
            if (ei_decode_tuple_header(buf, index, &arity) < 0) return false;
            out += "{";
            for (int k = 0; k < arity; ++k) {
                if (k) out += ",";
                // A failure inside leaves the text half written, which does no harm because
                // print() then drops it and returns "<bad term>".
                if (!print_at(buf, index, out)) return false;
            }
            out += "}";
            return true;
        }
        case ERL_NIL_EXT:
            out += "[]";
            return ei_skip_term(buf, index) == 0;
        case ERL_STRING_EXT: {
            // One byte more than the length, since ei_decode_string adds a terminating zero.
            std::string s(static_cast<std::size_t>(size) + 1, '\0');
            if (ei_decode_string(buf, index, s.data()) < 0) return false;
            out += "[";
            for (int k = 0; k < size; ++k) {
                if (k) out += ",";
                // The cast keeps bytes above 127 positive, so 200 is not printed as -56 where char
                // is signed.
                out += std::to_string(static_cast<unsigned char>(s[static_cast<std::size_t>(k)]));
            }
            out += "]";
            return true;
        }
        case ERL_LIST_EXT: {
            int arity;
            if (ei_decode_list_header(buf, index, &arity) < 0) return false;
            out += "[";
            for (int k = 0; k < arity; ++k) {
                if (k) out += ",";
                if (!print_at(buf, index, out)) return false;
            }
            // The tail comes after the counted elements. An empty list there is passed over
            // silently, so a proper list prints without a bar and [1|2] keeps its own.
            int tail_type = 0, tail_size = 0;
            if (ei_get_type(buf, index, &tail_type, &tail_size) < 0) return false;
            if (tail_type == ERL_NIL_EXT) {
                if (ei_skip_term(buf, index) < 0) return false;
            } else {
                out += "|";
                if (!print_at(buf, index, out)) return false;
            }
            out += "]";
            return true;
        }
        case ERL_BINARY_EXT: {
            std::string bytes(static_cast<std::size_t>(size), '\0');
            long len = 0;
            if (ei_decode_binary(buf, index, bytes.data(), &len) < 0) return false;
            // One byte outside 32 to 126 turns the whole binary into numbers: "a" followed by a
            // newline prints as <<97,10>>. An empty binary also takes the number branch and prints
            // as <<>>.
            bool printable = true;
            for (char c : bytes)
                if (c < 32 || c > 126) printable = false;
            out += "<<";
            if (printable && !bytes.empty()) {
                out += "\"";
                for (char c : bytes) {
                    if (c == '"' || c == '\\') out += '\\';
                    out += c;
                }
                out += "\"";
            } else {
                for (std::size_t k = 0; k < bytes.size(); ++k) {
                    if (k) out += ",";
                    out += std::to_string(static_cast<unsigned char>(bytes[k]));
                }
            }
            out += ">>";
            return true;
        }
        default:
            // Kinds not handled above, such as pids and maps, get a placeholder, and skipping them
            // lets the rest of the enclosing term still be printed.
            out += "<?>";
            return ei_skip_term(buf, index) == 0;
    }
}

}  // namespace

std::vector<char> parse(const std::string &text) {
    Parser p(text);
    Node n = p.term();
    p.end();
    ei_x_buff x;
    // Starts the buffer with the version byte, which print() expects in front of the term.
    ei_x_new_with_version(&x);
    encode(&x, n);
    // Only the first index bytes are in use; the buffer itself may be larger.
    std::vector<char> out(x.buff, x.buff + x.index);
    ei_x_free(&x);
    return out;
}

std::string print(const char *bytes, std::size_t size) {
    int index = 0, version = 0;
    // Decoding the version reads the first byte, so the empty case has to be caught before it.
    if (size == 0 || ei_decode_version(bytes, &index, &version) < 0) return "<bad term>";
    std::string out;
    if (!print_at(bytes, &index, out) || static_cast<std::size_t>(index) > size)
        return "<bad term>";
    // Bytes after a complete term are counted rather than treated as an error: three extra bytes
    // add "<3 trailing bytes>".
    if (static_cast<std::size_t>(index) < size)
        out += "<" + std::to_string(size - static_cast<std::size_t>(index)) + " trailing bytes>";
    return out;
}

// For example, "<< 97, 98 >>" and <<"ab">> both become <<"ab">>. Malformed text throws, as in
// parse().
std::string canonical(const std::string &text) {
    std::vector<char> bytes = parse(text);
    return print(bytes.data(), bytes.size());
}

}  // namespace mtest
