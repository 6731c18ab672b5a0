#!/usr/bin/env bash
# Writes seed texts for decrypt_fuzz into fuzz/corpus/decrypt_fuzz: one valid
# text per tag, encrypted by the openssl command under the keys of fuzz_keys.h.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=fuzz/corpus/decrypt_fuzz
mkdir -p "$out"

# hex_run FIRST COUNT: COUNT bytes FIRST, FIRST+1, ... as hex.
hex_run() { local i; for ((i = 0; i < $2; i++)); do printf '%02x' $(($1 + i)); done; }

des3=$(hex_run 0x01 24) des3_iv=$(hex_run 0x40 8)
aes=$(hex_run 0x60 16) aes_iv=$(hex_run 0x80 16) aes256=$(hex_run 0xa0 32)
frame_iv8=0011223344556677 frame_iv16=00112233445566778899aabbccddeeff
plain="a clear text long enough that its base64 needs more than one line of output"

enc() { printf '%s' "$plain" | openssl enc "-$1" -K "$2" -iv "$3"; }
with_iv() { { printf '%s' "$1" | xxd -r -p; enc "$2" "$3" "$1"; }; }

{ printf '$3$'; enc des-ede3-cbc "$des3" "$des3_iv" | openssl base64; } > "$out/tag3"
{ printf '$4$'; enc aes-128-cfb "$aes" "$aes_iv" | openssl base64; } > "$out/tag4"
{ printf '$7$'; with_iv "$frame_iv8" des-ede3-cbc "$des3" | openssl base64; } > "$out/tag7"
{ printf '$8$'; with_iv "$frame_iv16" aes-128-cfb "$aes" | openssl base64; } > "$out/tag8"
{ printf '$9$'; with_iv "$frame_iv16" aes-256-cfb "$aes256" | openssl base64; } > "$out/tag9"
printf '$4$QUI=' > "$out/padded"
