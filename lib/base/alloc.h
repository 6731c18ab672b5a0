// Every allocation of the library goes through here: quorz_malloc, the error
// state, the term layer. Tests can make the Nth allocation from now fail.
#pragma once

#include <cstddef>

namespace quorz::mem {

void *allocate(std::size_t size) noexcept;
void *reallocate(void *p, std::size_t size) noexcept;
void release(void *p) noexcept;

namespace testing {
// The nth allocation from now (1 = the next one) fails, and every one after it
// until reset(); n <= 0 turns failing off. Counts are per process.
void fail_from(long n) noexcept;
// Only the nth allocation from now fails.
void fail_once(long n) noexcept;
void reset() noexcept;
// Allocations made since the last fail_from/fail_once/reset. Counting starts
// with the first of these calls in the process; before it nothing is counted.
long count() noexcept;
}  // namespace testing

}  // namespace quorz::mem
