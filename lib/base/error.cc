// The per-thread error state (code, text, tag) and the error code texts.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"

namespace {

constexpr std::size_t kFirstTextCapacity = 512;

// The last error text of one thread. The block and its size are plain
// thread-local words, so that reading or emptying the text costs no
// per-thread set-up; the block's owner, which frees it when the thread
// ends, is made with the block.
constinit thread_local char *t_text_block = nullptr;
constinit thread_local std::size_t t_text_capacity = 0;

struct TextOwner {
    ~TextOwner() {
        quorz::mem::release(t_text_block);
        t_text_block = nullptr;
        t_text_capacity = 0;
    }
};

class ErrorText {
  public:
    const char *get() const { return t_text_block ? t_text_block : ""; }

    void clear() {
        if (char *text = t_text_block) text[0] = '\0';
    }

    // Formats into the block; grows it to exactly the needed size when the
    // text does not fit, and cuts the text when growing fails.
    int format(const char *fmt, va_list args) {
        if (!t_text_block) {
            static thread_local TextOwner owner;
            (void)owner;  // made now, so that it frees the block at the thread's end
            t_text_block = static_cast<char *>(quorz::mem::allocate(kFirstTextCapacity));
            if (!t_text_block) return 0;
            t_text_capacity = kFirstTextCapacity;
        }
        va_list again;
        va_copy(again, args);
        int n = std::vsnprintf(t_text_block, t_text_capacity, fmt, args);
        if (n >= 0 && static_cast<std::size_t>(n) >= t_text_capacity) {
            void *bigger = quorz::mem::reallocate(t_text_block, static_cast<std::size_t>(n) + 1);
            if (bigger) {
                t_text_block = static_cast<char *>(bigger);
                t_text_capacity = static_cast<std::size_t>(n) + 1;
                std::vsnprintf(t_text_block, t_text_capacity, fmt, again);
            }
        }
        va_end(again);
        if (n < 0) {
            t_text_block[0] = '\0';
            return 0;
        }
        return n;
    }
};

thread_local int t_errno = 0;
thread_local quorz_xml_tag_t t_tag = {0, 0};
constinit ErrorText t_text;

#define QUORZ_ERRCODE_CASE_(name, code, text) \
    case code:                                \
        return text;

}  // namespace

int *quorz_errno_location(void) {
    return &t_errno;
}

const char *quorz_lasterr(void) {
    return t_text.get();
}

quorz_xml_tag_t quorz_lasterr_tag(void) {
    return t_tag;
}

void quorz_print_lasterr(void) {
    std::printf("%s\n", t_text.get());
}

const char *quorz_strerror(int code) {
    switch (code) {
        QUORZ_ERRCODE_LIST(QUORZ_ERRCODE_CASE_)
        default:
            return "Unknown error";
    }
}

int quorz_vset_lasterr(const char *fmt, va_list args) {
    return t_text.format(fmt, args);
}

int quorz_set_lasterr(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = t_text.format(fmt, args);
    va_end(args);
    return n;
}

void quorz_set_errno(int code) {
    t_errno = code;
}

void quorz_clear_err() {
    t_errno = 0;
    t_text.clear();
}

void quorz_set_lasterr_tag(uint32_t tag, uint32_t ns) {
    t_tag = {tag, ns};
}

int vret_err(int code, const char *fmt, va_list args) {
    int saved = errno;
    t_text.format(fmt, args);
    quorz_dbg(QUORZ_LOG_DEBUG, "%s", t_text.get());
    t_errno = code;
    errno = saved;
    return QUORZ_ERR;
}

int ret_err(int code, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = vret_err(code, fmt, args);
    va_end(args);
    return rv;
}
