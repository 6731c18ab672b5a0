#include "base/alloc.h"

#include <atomic>
#include <cstdlib>

namespace quorz::mem {
namespace {

// Whether a test has armed the hooks below. Until one does, nothing else is
// touched: a process that never calls them (every application) pays one read
// of a flag that is never written, and its threads share no counter.
std::atomic<bool> watching{false};
// 0: never fail. Otherwise the allocation numbered fail_at (counting from 1
// after arming) fails, and when sticky every later one too.
std::atomic<long> fail_at{0};
std::atomic<bool> sticky{false};
std::atomic<long> counter{0};

bool should_fail() noexcept {
    if (!watching.load(std::memory_order_relaxed)) [[likely]]
        return false;
    long at = fail_at.load(std::memory_order_relaxed);
    long n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (at <= 0) return false;
    return sticky.load(std::memory_order_relaxed) ? n >= at : n == at;
}

}  // namespace

void *allocate(std::size_t size) noexcept {
    if (should_fail()) return nullptr;
    return std::malloc(size);
}

void *reallocate(void *p, std::size_t size) noexcept {
    if (should_fail()) return nullptr;
    return std::realloc(p, size);
}

void release(void *p) noexcept {
    std::free(p);
}

namespace testing {
void fail_from(long n) noexcept {
    watching = true;
    counter = 0;
    sticky = true;
    fail_at = n;
}
void fail_once(long n) noexcept {
    watching = true;
    counter = 0;
    sticky = false;
    fail_at = n;
}
void reset() noexcept {
    watching = true;
    fail_at = 0;
    counter = 0;
}
long count() noexcept {
    return counter.load();
}
}  // namespace testing

}  // namespace quorz::mem
