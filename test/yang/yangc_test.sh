#!/usr/bin/env bash
# quorz_yangc end to end: public IETF modules and the test modules compile,
# their schema files hold what the YANG says, hashes are the same on every
# run, and bad input fails with a clear message.
set -uo pipefail
yangc=$1 src=$2 ext=$3 ietf=$4 out=$5
fails=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi; }
mkdir -p "$out"

"$yangc" -o "$out/ietf.schema" -H "$out/ietf.h" "$ietf/ietf-system@2014-08-06.yang" \
    "$ietf/ietf-interfaces@2014-05-08.yang" 2>"$out/ietf.err"
check "IETF modules compile" "[ $? -eq 0 ]"
check "unsupported statements are named" "grep -q \"'must' is not supported\" '$out/ietf.err'"
check "header has the namespace" "grep -q '^#define if__ns 0x' '$out/ietf.h'"
check "header has node names" "grep -q '^#define sys_hostname 0x' '$out/ietf.h' && grep -q '^#define if_oper_status 0x' '$out/ietf.h'"

mkdir -p "$out/r1" "$out/r2"
"$yangc" -p "$ext" -o "$out/r1/t.schema" -H "$out/r1/t.h" "$src/qz-test.yang" "$src/qz-test-aug.yang"
check "test modules compile" "[ $? -eq 0 ]"
(cd "$out" && "$yangc" -p "$ext" -o r2/t.schema -H r2/t.h "$src/qz-test-aug.yang" "$src/qz-test.yang")
check "hashes are the same on every run, whatever the module order" "diff <(grep '^#define' '$out/r1/t.h' | sort) <(grep '^#define' '$out/r2/t.h' | sort) >/dev/null"
cp "$out/r1/t.h" "$out/t1.h"
# FNV-1a of "settings", folded to 31 bits: fixed by the text alone.
check "a name hash is fixed by its text" "grep -q '^#define qt_settings 0x68067b08u' '$out/t1.h'"
check "augmenting module has its own prefix" "grep -q '^#define qa_owner 0x' '$out/t1.h'"

"$yangc" -o "$out/bad.schema" "$src/bad.yang" 2>"$out/bad.err"
check "a module that does not compile fails" "[ $? -eq 1 ]"
check "libyang's error with file and line" "grep -q 'bad.yang: error: .*Line number 8' '$out/bad.err'"
check "nothing written for a failed module" "[ ! -e '$out/bad.schema' ]"

"$yangc" -o "$out/coll.schema" "$src/collide.yang" 2>"$out/coll.err"
check "colliding hashes fail" "[ $? -eq 1 ] && grep -q 'have the same hash' '$out/coll.err'"

"$yangc" -p "$ext" --strict -o "$out/s.schema" "$ietf/ietf-interfaces@2014-05-08.yang" 2>/dev/null
check "--strict refuses unsupported statements" "[ $? -eq 1 ]"

"$yangc" -p "$ext" -c ifs=/ietf-interfaces:interfaces-state -o "$out/cp.schema" \
    "$ietf/ietf-interfaces@2014-05-08.yang" 2>/dev/null
check "a callpoint on the command line" "[ $? -eq 0 ] && grep -q callpoint '$out/cp.schema'"
"$yangc" -c x=/ietf-interfaces:nosuch -o "$out/cp2.schema" "$ietf/ietf-interfaces@2014-05-08.yang" 2>"$out/cp2.err"
check "a callpoint at no node fails" "[ $? -eq 1 ] && grep -q 'no node /ietf-interfaces:nosuch' '$out/cp2.err'"

# Pinned hashes (qz:hash, --hash): the namespace and names get the pinned
# values, every use of a pinned name too; bad pins fail with their reason.
"$yangc" -p "$ext" -H "$out/pin.h" "$src/pin.yang" 2>"$out/pin.err"
check "pinned module compiles" "[ $? -eq 0 ]"
check "pinned namespace" "grep -q '^#define pn__ns 0x00003039u' '$out/pin.h'"
check "pinned names, in every place they are used" "grep -q '^#define pn_top 0x00000100u' '$out/pin.h' && grep -q '^#define pn_name 0x771b3037u' '$out/pin.h' && [ \$(grep -c '^#define pn_name ' '$out/pin.h') -eq 1 ]"
check "unpinned names keep their computed hash" "grep -q '^#define pn_other 0x' '$out/pin.h' && ! grep -q '^#define pn_other 0x0000004du' '$out/pin.h'"
"$yangc" -p "$ext" --hash other=77 -H "$out/pin2.h" "$src/pin.yang"
check "--hash pins a name from the command line" "[ $? -eq 0 ] && grep -q '^#define pn_other 0x0000004du' '$out/pin2.h'"
"$yangc" -p "$ext" --hash name=78 -H "$out/pin3.h" "$src/pin.yang" 2>"$out/pin3.err"
check "--hash and qz:hash that disagree fail" "[ $? -eq 1 ] && grep -q 'pinned to two hashes' '$out/pin3.err'"
"$yangc" -p "$ext" --hash other=x -H "$out/pin4.h" "$src/pin.yang" 2>/dev/null
check "a --hash that is not a number is a usage error" "[ $? -eq 2 ]"
"$yangc" -p "$ext" -H "$out/pinbad.h" "$src/pin-bad.yang" 2>"$out/pinbad.err"
check "bad pins fail" "[ $? -eq 1 ] && [ ! -e '$out/pinbad.h' ]"
check "a pin equal to another name's hash collides" "grep -Eq 'names \"(settings|clash)\" and \"(settings|clash)\" have the same hash' '$out/pinbad.err'"
check "one name pinned twice" "grep -q 'name \"twice\" is pinned to two hashes, 5 and 6' '$out/pinbad.err'"
check "a pin out of range" "grep -q 'qz:hash \"0\" at zero is not a number' '$out/pinbad.err'"

[ $fails -eq 0 ]
