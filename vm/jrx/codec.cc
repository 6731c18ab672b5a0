/*
 * Shrinks a term into a binary when its heap size warrants it, and turns such a binary back into a
 * term. Writing encodes, may deflate, then chooses by size; reading picks its path from the first
 * byte. A form that cannot be encoded or deflated is stored unchanged, and a binary that cannot be
 * read is handed back as stored, so failures show on stderr and not in the result type.
 */
#include "codec.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace jrx {
namespace {

// Raw deflate of `in` into at most `cap` bytes; false on any zlib failure,
// including output that does not fit.
bool deflate_raw(const unsigned char *in, std::size_t len, std::vector<unsigned char> &out,
                 std::size_t cap) {
    z_stream zs{};
    // Negative window bits give a raw stream without header or checksum. The 11 means a 2 KiB
    // window, and inflate_raw must use one at least as large.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -11, 6, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(cap);
    zs.next_in = const_cast<unsigned char *>(in);
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(cap);
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = cap - zs.avail_out;
    const int end = deflateEnd(&zs);
    if (rc != Z_STREAM_END || end != Z_OK) return false;
    out.resize(produced);
    return true;
}

bool inflate_raw(const unsigned char *in, std::size_t len, unsigned char *out, std::size_t cap) {
    z_stream zs{};
    if (inflateInit2(&zs, -11) != Z_OK) return false;
    zs.next_in = const_cast<unsigned char *>(in);
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(cap);
    const int rc = inflate(&zs, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && zs.avail_out == 0;
    inflateEnd(&zs);
    return whole;
}

}  // namespace

Term compress_form(ErlNifEnv *env, Term form) {
    const std::size_t heap = heap_words(env, form) * kWordBytes;
    if (heap < kCompressMin) return form;
    ErlNifBinary enc;
    if (!encode_term(env, form, &enc)) {
        std::fputs("failed to create binary from tuple\n", stderr);
        return form;
    }
    const std::size_t len = enc.size;
    // Encodings of up to 85 bytes stop here. enif_make_binary takes over enc, so only the other
    // paths release it.
    if (len + 24 < kEncodedKeep) return enif_make_binary(env, &enc);
    if (len > 0xFFFFFFFFu) {
        // The deflated form records the length in four bytes.
        enif_release_binary(&enc);
        return form;
    }
    std::vector<unsigned char> packed;
    if (!deflate_raw(enc.data, len, packed, len + 12)) {
        std::fputs("compression error\n\r", stderr);
        enif_release_binary(&enc);
        return form;
    }
    const std::size_t clen = packed.size();
    if (clen + 29 < heap || len + 24 < heap) {
        // Deflating must save more than 15 bytes over the plain encoding. With heap 400 and len
        // 200, clen 120 is stored deflated in 125 bytes, while clen 190 gives 229 >= 224 and keeps
        // the encoding.
        if (clen + 39 >= len + 24) return enif_make_binary(env, &enc);
        enif_release_binary(&enc);
        Term out;
        unsigned char *p = enif_make_new_binary(env, clen + 5, &out);
        p[0] = kDeflatedMark;
        for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<unsigned char>(len >> (8 * i));
        std::memcpy(p + 5, packed.data(), clen);
        return out;
    }
    enif_release_binary(&enc);
    return form;
}

Expanded expand_form(ErlNifEnv *env, Term stored) {
    ErlNifBinary bin;
    if (!enif_is_binary(env, stored) || !enif_inspect_binary(env, stored, &bin) || bin.size == 0)
        return {stored, false};
    Term out;
    // The external term format starts with byte 131, so a plain encoding cannot be mistaken for a
    // deflated one.
    if (bin.data[0] != kDeflatedMark) {
        if (decode_term(env, bin.data, bin.size, &out)) return {out, true};
    } else if (bin.size >= 5) {
        std::size_t len = 0;
        for (int i = 0; i < 4; ++i) len |= static_cast<std::size_t>(bin.data[1 + i]) << (8 * i);
        std::vector<unsigned char> plain(len);
        if (len > 0 && inflate_raw(bin.data + 5, bin.size - 5, plain.data(), len) &&
            decode_term(env, plain.data(), len, &out))
            return {out, true};
    }
    std::fputs("uncompressed failed\n", stderr);
    return {stored, false};
}

}  // namespace jrx
