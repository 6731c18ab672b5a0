// Rows of the cursor operations. Each row initialises a cursor over
// /servers/server, gives it the id 42 (so that the requests are the same
// whatever ran before) and steps; a cursor left on an entry is destroyed,
// which the daemon sees.
#include <cstdlib>

#include "case_util.h"
#include "wire/ops.h"

namespace mtest {

namespace {

constexpr int kId = 42;
// The payload is the cursor id alone, so "42" has to stay equal to kId.
const Expected kDestroy{MAAPI_DESTROY_CURSOR, kTh, false, "42"};

// A cursor as the rows use it.
struct Cursor {
    maapi_cursor mc{};
    // maapi_init_cursor draws an id from a counter shared by the whole process, so the fixed id is
    // written after the call, before a step can put it in a request. Each row calls this before
    // its first step.
    int init(int fd, const char *fmt = "/servers/server") {
        int r = maapi_init_cursor(fd, kTh, &mc, fmt);
        mc.cursor_id = kId;
        return r;
    }
    // The outcome of a step: result, n and the keys.
    std::string step(int r) {
        // A step that returns 0 and leaves one key www reads "0 1 C_BUF:www". With n at 0 or below
        // the loop adds no key, which is how the end of a list shows.
        std::string s = str(rv(r).text, mc.n);
        for (int k = 0; k < mc.n; ++k) s += " " + show(mc.keys[k]);
        return s;
    }
    // Runs when a row's lambda returns, also on its early returns. The Outcome has been built from
    // the cursor by then, so a destroy request comes after the row's other requests.
    ~Cursor() { maapi_destroy_cursor(&mc); }
};

// A row whose daemon also answers the destroy at any time.
Case cursor_row(Case c) {
    // The standing answer serves a destroy whenever it arrives, while after_failure names it as
    // the request expected once the row's own request has failed.
    c.standing[MAAPI_DESTROY_CURSOR] = ok();
    c.after_failure = {kDestroy};
    return c;
}

}  // namespace

std::vector<Case> cursor_cases() {
    std::vector<Case> rows;

    Case first = cursor_row({"get_next",
                             {MAAPI_GET_NEXT, kTh, false, "{first,[servers,server],42,0,''}"},
                             ok("{{pos,1},{<<\"www\">>}}"),
                             [](int fd) {
                                 Cursor c;
                                 if (int r = c.init(fd); r != QUORZ_OK) return rv(r);
                                 int r = maapi_get_next(&c.mc);
                                 return Outcome{r, c.step(r)};
                             },
                             "0 1 C_BUF:www"});
    // The cursor is still on www when it leaves scope, so the destroy is the one request that
    // follows.
    first.then = {{kDestroy, {ok()}}};
    rows.push_back(first);

    // Three steps joined by " / ": the first lands on a, the second meets the end of the list and
    // gives "0 0", and the third is refused with errno 21.
    Case walk =
        cursor_row({"get_next with a filter, an index and flags, to the end",
                    {MAAPI_GET_NEXT, kTh, false, "{{first,\"x>1\"},[servers,server],42,3,byip}"},
                    ok("{{pos,1},{<<\"a\">>,7}}"),
                    [](int fd) {
                        Cursor c;
                        if (int r = c.init(fd); r != QUORZ_OK) return rv(r);
                        // These are set between init and the first step so that the first request
                        // carries them: the filter beside first, then 3 and byip after the id.
                        c.mc.filter_text = "x>1";
                        c.mc.index_name = "byip";
                        c.mc.req_flags = 3;
                        int r = maapi_get_next(&c.mc);
                        // The text is taken at once, because the next step overwrites n and the
                        // keys in the same cursor.
                        std::string s = c.step(r);
                        if (r != QUORZ_OK) return Outcome{r, s};
                        r = maapi_get_next(&c.mc);
                        s += " / " + c.step(r);
                        if (r != QUORZ_OK) return Outcome{r, s};
                        r = maapi_get_next(&c.mc);
                        // The refusal of the third step is the expected ending, so the outcome's
                        // result is 0 and the -1 appears only in the text.
                        return Outcome{0, s + " / " + c.step(r)};
                    },
                    "0 2 C_BUF:a C_INT32:7 / 0 0 / -1 errno=21 'Invalid cursor' 0"});
    // The second request sends the position and keys of the previous answer back in place of
    // first. The filter is not repeated, but the flags and the index are.
    walk.then = {
        {{MAAPI_GET_NEXT, kTh, false, "{{{pos,1},{<<\"a\">>,7}},[servers,server],42,3,byip}"},
         {ok("eol")}},
        {kDestroy, {ok()}},
    };
    rows.push_back(walk);

    // Without a leading slash the cursor is marked relative and the path goes out as [server]. The
    // expected "1 0 0" is isrel, the result and n, as the answer false ends the list at once.
    Case relative = cursor_row({"get_next on a relative path",
                                {MAAPI_GET_NEXT, kTh, true, "{first,[server],42,0,''}"},
                                ok("false"),
                                [](int fd) {
                                    Cursor c;
                                    if (int r = c.init(fd, "server"); r != QUORZ_OK) return rv(r);
                                    int r = maapi_get_next(&c.mc);
                                    return Outcome{r, str(c.mc.isrel, c.step(r))};
                                },
                                "1 0 0"});
    relative.then = {{kDestroy, {ok()}}};
    rows.push_back(relative);

    Case find =
        cursor_row({"find_next",
                    {MAAPI_FIND_NEXT, kTh, false, "{{<<\"m\">>},[servers,server],42,1,0,''}"},
                    ok("{{pos,2},{<<\"mail\">>}}"),
                    [](int fd) {
                        Cursor c;
                        if (int r = c.init(fd); r != QUORZ_OK) return rv(r);
                        // The key m takes the place of first in the request. The cursor then holds
                        // the key that was answered, mail, and not the one asked for.
                        quorz_value_t key = buf("m");
                        int r = maapi_find_next(&c.mc, 1, &key, 1);
                        return Outcome{r, c.step(r)};
                    },
                    "0 1 C_BUF:mail"});
    find.then = {{kDestroy, {ok()}}};
    rows.push_back(find);

    // Ten objects of three values asked; four come, one of them with five.
    Case objects = cursor_row(
        {"get_objects",
         {MAAPI_GET_OBJECTS, kTh, false, "{first,[servers,server],42,'',10}"},
         ok("{{pos,{<<\"d\">>}},[[<<\"a\">>,1,2],[<<\"b\">>,1,2,3,4],[<<\"c\">>],[<<\"d\">>,5,6]]"
            "}"),
         [](int fd) {
             Cursor c;
             if (int r = c.init(fd); r != QUORZ_OK) return rv(r);
             // Room for ten objects of three values, the most the call below may fill.
             quorz_value_t v[30];
             int nobj = 10;
             // The result 5 is the length of the longest object sent, b, although only three of
             // its values are stored. nobj comes back as 4, the number of objects received, and c
             // is padded with C_NOEXISTS to its three places.
             int r = maapi_get_objects(&c.mc, v, 3, &nobj);
             std::string s = str(rv(r).text, nobj);
             for (int o = 0; r >= 0 && o < nobj; ++o) {
                 s += " |";
                 for (int k = 0; k < 3; ++k) {
                     // Objects lie at a fixed stride of three, whatever their sent length: the
                     // second value of object 2 is v[7]. Each value is freed once shown.
                     s += " " + show(v[o * 3 + k]);
                     quorz_free_value(&v[o * 3 + k]);
                 }
             }
             // The 0 only fills the result's place, since r is already in the text. What matters
             // is that the cursor now stands on d.
             return Outcome{r, s + " / " + c.step(0)};
         },
         "5 4 | C_BUF:a C_INT32:1 C_INT32:2 | C_BUF:b C_INT32:1 C_INT32:2 | C_BUF:c C_NOEXISTS "
         "C_NOEXISTS | C_BUF:d C_INT32:5 C_INT32:6 / 0 1 C_BUF:d"});
    objects.then = {{kDestroy, {ok()}}};
    rows.push_back(objects);

    Case last = cursor_row({"get_objects to the end of the list",
                            {MAAPI_GET_OBJECTS, kTh, false, "{first,[servers,server],42,'',1}"},
                            ok("{{{pos,1},{<<\"y\">>}},[[<<\"y\">>]]}"),
                            [](int fd) {
                                Cursor c;
                                if (int r = c.init(fd); r != QUORZ_OK) return rv(r);
                                quorz_value_t v[4];
                                int nobj = 1;
                                // The first batch leaves the cursor on y; the second ends it.
                                int r = maapi_get_objects(&c.mc, v, 2, &nobj);
                                for (int k = 0; r >= 0 && k < 2; ++k) quorz_free_value(&v[k]);
                                if (r < 0) return Outcome{r, c.step(r)};
                                // nobj is read as the number wanted and overwritten with the
                                // number received, so it is set again before each call. Two are
                                // asked for here and one, z, comes.
                                nobj = 2;
                                r = maapi_get_objects(&c.mc, v, 2, &nobj);
                                std::string s = str(rv(r).text, nobj);
                                for (int k = 0; r >= 0 && k < 2; ++k) {
                                    s += " " + show(v[k]);
                                    quorz_free_value(&v[k]);
                                }
                                return Outcome{r, s + " / " + c.step(0)};
                            },
                            "2 1 C_BUF:z C_UINT16:8 / 0 0"});
    last.then = {
        {{MAAPI_GET_OBJECTS, kTh, false, "{{{pos,1},{<<\"y\">>}},[servers,server],42,'',2}"},
         {ok("{eol,[[<<\"z\">>,{11,8}]]}")}},
        {kDestroy, {ok()}},
    };
    rows.push_back(last);
    return rows;
}

}  // namespace mtest
