/* Uses the hash table from C through the shared library. */
#include <stdio.h>

#include "quorz/hashtable.h"

static int destroyed;

/* Only counts the call; the keys are string literals and must not be freed. */
static void count_key(void *key, void *user_data) {
    (void)key;
    *(int *)user_data += 1;
}

int main(void) {
    static const char *names[] = {"alpha", "beta", "gamma"};
    quorz_hashtable *t = quorz_ht_create_std(0, quorz_str_hash, quorz_str_equal);
    size_t i;
    if (t == NULL) return 1;
    quorz_ht_set_callbacks(t, quorz_str_hash, quorz_str_equal, t->alloc, t->release, count_key,
                           &destroyed);
    /* Values run from 1 to 3, so none equals NULL. An insert that succeeds returns -1. */
    for (i = 0; i < 3; ++i) {
        if (quorz_ht_insert(t, (void *)names[i], (void *)(i + 1)) != -1) return 2;
    }
    if (quorz_ht_search(t, "beta") != (void *)2) return 3;
    if (quorz_ht_remove(t, "alpha") != (void *)1) return 4;
    if (quorz_ht_count(t) != 2 || destroyed != 1) return 5;
    /* Removing "alpha" ran the key callback once; destroying the two entries left brings the count
       to 3. */
    quorz_ht_destroy(t, 0);
    if (destroyed != 3) return 6;
    if (quorz_str_hash("") != 0 || !quorz_ht_int_equal((void *)5, (void *)5)) return 7;
    if (quorz_ht_int_hash((void *)7) != 7) return 8;
    puts("ok");
    return 0;
}
