// The daemon's encryption keys on a management socket. The reply is masked
// in protocol dumps and its bytes cleared once the keys are installed.
#include "maapi/args.h"
#include "maapi/op_table.h"
#include "maapi/rules.h"
#include "wire/ops.h"

using namespace quorz::maapi;

extern "C" int maapi_install_crypto_keys(int fd) {
    Call c{fd, MAAPI_GET_CRYPTO_KEYS, kNoTh, "maapi_install_crypto_keys"};
    c.reply_secrets = mask_whole;
    return call(c, NoTerm(), CryptoKeys());
}
