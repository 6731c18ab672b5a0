/* lock_holder FILE READY_FIFO: takes the lockf lock on FILE, writes "locked"
 * to READY_FIFO, then holds the lock until it is killed (at most 120 s). */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: lock_holder FILE READY_FIFO\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) {
        perror(argv[1]);
        return 1;
    }
    FILE *ready = fopen(argv[2], "w");
    if (ready == NULL || fputs("locked\n", ready) == EOF || fclose(ready) != 0) {
        perror(argv[2]);
        return 1;
    }
    sleep(120);
    return 0;
}
