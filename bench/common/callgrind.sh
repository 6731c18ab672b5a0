# Sourced by the scripts that count instructions under callgrind.

# need_program SCRIPT PROG BUILD: stops with status 2 when valgrind or the
# program to count is missing.
need_program() {
    if ! command -v valgrind >/dev/null; then
        echo "$1: valgrind is needed (apt-get install valgrind)" >&2
        exit 2
    fi
    if [[ ! -x $2 ]]; then
        echo "$1: $2 is missing; build $3 with -DQUORZ_BENCH=ON" >&2
        exit 2
    fi
}

# instructions FILE: the instructions counted in callgrind's output FILE.
instructions() {
    local total
    total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$1")
    [[ -z $total ]] && total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$1")
    echo "$total"
}
