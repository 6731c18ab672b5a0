/*
 * Decryption of the daemon's encrypted-string values.
 *
 * Conventions of this header:
 * - The decrypt module is linked beside libquorz. It reads the keys in
 *   quorz_crypto_keys (installed by quorz_install_crypto_keys or
 *   maapi_install_crypto_keys) and never changes them.
 * - An encrypted string is "$", a one-character cipher tag, "$" and the
 *   base64 text of the ciphertext (for tags 7, 8 and 9 preceded by its
 *   initialisation vector). Characters outside the base64 alphabet, such as
 *   newlines, are skipped.
 * - A failure returns QUORZ_ERR and leaves its code and text in the calling
 *   thread's error state (quorz_errno, quorz_lasterr()). Neither the keys nor
 *   any clear text appear in error texts or debug output.
 */
#ifndef QUORZ_DECRYPT_H
#define QUORZ_DECRYPT_H

#include "core.h"
#include "export.h"

QUORZ_BEGIN_DECLS

/*
 * Decrypts the encrypted string ciphertext of len bytes (the whole text,
 * "$<tag>$" included) into output, which must hold at least len bytes.
 * On success returns QUORZ_OK and output holds the clear text followed by a
 * NUL byte. On failure returns QUORZ_ERR, leaves output unchanged and records:
 *   code 21  malformed text, bad base64, unknown tag, a text shorter than its
 *            initialisation vector, or a ciphertext that does not decrypt
 *            (wrong key or damaged text);
 *   code 1   the keys the tag needs are not installed;
 *   code 20  no memory;
 *   code 18  the cipher cannot be set up in this OpenSSL.
 */
QUORZ_API int quorz_decrypt(const char *ciphertext, int len, char *output);

QUORZ_END_DECLS

#endif
