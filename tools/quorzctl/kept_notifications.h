// The notifications the simulated daemon kept, read with its own request
// 1000 (which no other daemon serves), made with the library's request core
// (its frames, term decoder and value decoding) as the public API has no
// call for it.
#pragma once

#include <quorz/quorz.h>

#include <functional>
#include <string>
#include <vector>

namespace quorzctl {

struct KeptNotification {
    long seq = 0;
    std::string provider, stream;
    quorz_value_t time{};                   // C_DATETIME, or C_NOEXISTS
    std::vector<quorz_tag_value_t> values;  // valid during the call
};

// The newest max notifications the simulated daemon kept (0: all), oldest
// first; each is handed to each while the reply lives.
int kept_notifications(int fd, int max, const std::function<void(const KeptNotification &)> &each);

}  // namespace quorzctl
