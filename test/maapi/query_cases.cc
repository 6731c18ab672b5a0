// Rows of the query operations: the start request with its options, each
// form of result chunks, and the handle operations.
#include "case_util.h"
#include "wire/ops.h"

namespace mtest {

namespace {

constexpr int kQh = 5;

// Gives a row the va_list that the call needs; nselect counts the names that follow it. The result
// waits in r because va_end must run before the return.
int v_query_start(int fd, int th, const char *expr, const char *ctx, int chunk, int offset,
                  int form, int nselect, ...) {
    va_list ap;
    va_start(ap, nselect);
    int r = maapi_query_vstart(fd, th, expr, ctx, chunk, offset, form, nselect, ap);
    va_end(ap);
    return r;
}

// A chunk as text: offset, the counts, then each result's elements.
std::string chunk_text(const maapi_query_result_t *q) {
    // A reply that starts {1,2,2,0 opens as offset=1 2x2: two results of two elements. With no
    // results the loop adds nothing, so {3,0,2,0,[]} stays offset=3 0x2.
    std::string s = str("offset=" + std::to_string(q->offset),
                        std::to_string(q->nresults) + "x" + std::to_string(q->nelements));
    for (int i = 0; i < q->nresults; ++i) {
        s += " |";
        for (int j = 0; j < q->nelements; ++j) {
            switch (q->type) {
                case QUERY_AS_STRING:
                    // A null pointer prints as (null) without quotes, since a std::string cannot
                    // be built from null; the element [99,0,100] is expected to give this.
                    s += q->results[i].str[j] ? " '" + std::string(q->results[i].str[j]) + "'"
                                              : " (null)";
                    break;
                case QUERY_AS_KEYPATH:
                    s += " " + kpath(&q->results[i].kp[j]);
                    break;
                case QUERY_AS_KEYPATH_VALUE:
                    s += " " + kpath(&q->results[i].kv[j].kp) + "=" + show(q->results[i].kv[j].val);
                    break;
                // Tag values land here, printed as tag number, then value: {[1|2],5} reads
                // 2=C_INT32:5.
                default:
                    s += " " + std::to_string(q->results[i].tv[j].tag.tag) + "=" +
                         show(q->results[i].tv[j].v);
                    break;
            }
        }
    }
    return s;
}

// The query handle kQh goes in the field where the start rows carry kTh. The expected text opens
// with the return value, hence the 0 before offset=1.
Case result_row(const char *name, const char *reply, const char *result) {
    return {name,
            {MAAPI_QUERY_RESULT, kQh, false, nullptr},
            ok(reply),
            [](int fd) {
                maapi_query_result_t *q = nullptr;
                int r = maapi_query_result(fd, kQh, &q);
                // The text must be complete before the chunk is freed, as chunk_text reads through
                // q's pointers. A call that leaves q null gives (none).
                std::string s = q ? chunk_text(q) : "(none)";
                maapi_query_free_result(q);
                return with(r, s);
            },
            result};
}

}  // namespace

// Each row holds a name, the expected request, the daemon's reply, the call and the expected text.
// Both reset rows expect the same operation; only query_reset_to carries a term, the 3 it was
// called with.
std::vector<Case> query_cases() {
    return {
        {"query_start_sort",
         {MAAPI_QUERY_START, kTh, false,
          "{\"/servers/server\",[\"name\",\"ip\"],[reverse,{sort,[\"name\",\"ip\"]},"
          "{result_as,[ikeypath,leaf_value]},{chunk_size,10},{context_node_string,\"/ctx\"}]}"},
         ok("5"),
         [](int fd) {
             // The sort count is -2: its sign asks for reverse and its size gives the two names.
             // Chunk 10 is sent as chunk_size, while offset 1 adds no initial_offset to the
             // expected request.
             const char *fields[] = {"name", "ip"};
             return rv(maapi_query_start_sort(fd, kTh, "/servers/server", "/ctx", 10, 1,
                                              QUERY_AS_KEYPATH_VALUE, 2, fields, -2, fields));
         },
         "5"},
        {"query_start_sort forward",
         {MAAPI_QUERY_START, kTh, false,
          "{\"/x\",[],[{sort,[\"n\"]},{result_as,ikeypath},{initial_offset,2}]}"},
         ok("8"),
         [](int fd) {
             // A positive count sorts forward, so reverse is absent. Chunk 0 is left out, offset 2
             // is sent as initial_offset, and selecting 0 fields gives the empty list.
             const char *sort[] = {"n"};
             return rv(maapi_query_start_sort(fd, kTh, "/x", "", 0, 2, QUERY_AS_KEYPATH, 0, nullptr,
                                              1, sort));
         },
         "8"},
        {"query_start",
         {MAAPI_QUERY_START, kTh, false,
          "{\"/x\",[\"a\",\"b\"],[{result_as,string},{initial_offset,3}]}"},
         ok("6"),
         [](int fd) {
             // The names follow their count as separate arguments. The null context and chunk 0
             // add no option to the request.
             return rv(
                 maapi_query_start(fd, kTh, "/x", nullptr, 0, 3, QUERY_AS_STRING, 2, "a", "b"));
         },
         "6"},
        {"query_vstart",
         {MAAPI_QUERY_START, kTh, false, "{\"/x\",[\"a\"],[{result_as,[tag,leaf_value]}]}"},
         ok("7"),
         [](int fd) {
             // Chunk -1 and offset 0 are both left out, so result_as is the only option expected.
             return rv(v_query_start(fd, kTh, "/x", nullptr, -1, 0, QUERY_AS_TAG_VALUE, 1, "a"));
         },
         "7"},
        result_row("query_result as strings", "{1,2,2,0,[[<<\"a\">>,\"b\"],[[99,0,100],\"\"]]}",
                   "0 offset=1 2x2 | 'a' 'b' | (null) ''"),
        result_row("query_result as keypaths", "{1,1,2,1,[[[[1|2]],[{<<\"www\">>},[1|2]]]]}",
                   "0 offset=1 1x2 | /tag<2> /tag<2>{www}"),
        result_row("query_result as keypaths and values",
                   "{4,2,1,2,[[{[[1|2]],{11,80}}],[{[[1|3]],<<\"x\">>}]]}",
                   "0 offset=4 2x1 | /tag<2>=C_UINT16:80 | /tag<3>=C_BUF:x"),
        result_row("query_result as tag values", "{1,1,2,3,[[{[1|2],5},{[1|3],leaf}]]}",
                   "0 offset=1 1x2 | 2=C_INT32:5 3=C_XMLTAG:tag<3>"),
        result_row("query_result without results", "{3,0,2,0,[]}", "0 offset=3 0x2"),
        {"query_result_count",
         {MAAPI_QUERY_RESULT_COUNT, kQh, false, nullptr},
         ok("12"),
         [](int fd) { return rv(maapi_query_result_count(fd, kQh)); },
         "12"},
        {"query_reset",
         {MAAPI_QUERY_RESET, kQh, false, nullptr},
         ok(),
         [](int fd) { return rv(maapi_query_reset(fd, kQh)); },
         "0"},
        {"query_reset_to",
         {MAAPI_QUERY_RESET, kQh, false, "3"},
         ok(),
         [](int fd) { return rv(maapi_query_reset_to(fd, kQh, 3)); },
         "0"},
        {"query_stop",
         {MAAPI_QUERY_STOP, kQh, false, nullptr},
         ok(),
         [](int fd) { return rv(maapi_query_stop(fd, kQh)); },
         "0"},
    };
}

}  // namespace mtest
