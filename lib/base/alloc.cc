#include "base/alloc.h"

#include <atomic>
#include <cstdlib>

namespace quorz::mem {
namespace {

// 0: never fail. Otherwise the allocation numbered fail_at (counting from 1
// after arming) fails, and when sticky every later one too.
std::atomic<long> fail_at{0};
std::atomic<bool> sticky{false};
std::atomic<long> counter{0};

bool should_fail() noexcept {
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
    counter = 0;
    sticky = true;
    fail_at = n;
}
void fail_once(long n) noexcept {
    counter = 0;
    sticky = false;
    fail_at = n;
}
void reset() noexcept {
    fail_at = 0;
    counter = 0;
}
long count() noexcept {
    return counter.load();
}
}  // namespace testing

}  // namespace quorz::mem
