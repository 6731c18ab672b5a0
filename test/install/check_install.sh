#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
# Installs the build into a fresh prefix, then finds the library the two ways
# applications do: pkg-config, and a CMake project using find_package(quorz).
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/quorz/quorz.h lib/libquorz.so lib/libquorz.a lib/pkgconfig/quorz.pc \
         lib/cmake/quorz/quorzConfig.cmake bin/quorz_aaa_bridge bin/keyfeed bin/znt_keyfeed \
         lib/quorz/ipc_access.o; do
    [ -e "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags quorz)
case "$flags" in *"$prefix"*) ;; *) echo "pkg-config points elsewhere: $flags"; exit 1 ;; esac
"$cc" $flags -std=c11 -Wall -Werror -fsyntax-only "$src/consumer/main.c"
cmake -S "$src/consumer" -B "$prefix/consumer-build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
echo "install found by pkg-config and find_package"
