/*
 * Works out the bucket count a hash grows to, testing odd candidates by trial division until one
 * is prime.
 */
#include "hash.h"

namespace jrx {
namespace {

bool is_prime(std::size_t n) {
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    for (std::size_t d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

}  // namespace

std::size_t next_hash_size(std::size_t size) {
    // From 541 this gives 865, which is 5 * 173, and the loop ends at 877.
    std::size_t n = size * 16 / 10;
    if (n % 2 == 0) ++n;
    while (!is_prime(n)) n += 2;
    return n;
}

}  // namespace jrx
