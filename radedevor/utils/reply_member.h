// Reading the members of a command-channel reply that the agent relies on.
#ifndef RADEDEVOR_UTILS_REPLY_MEMBER_H_
#define RADEDEVOR_UTILS_REPLY_MEMBER_H_

#include <string>
#include <string_view>

#include "vevez/value.h"

namespace radedevor {

// The text member `key` of a reply (or sequence item) to `method`. Throws
// UnreadableReply when it is missing or not text.
const std::string& text_member(const vevez::Table& reply, std::string_view key,
                               std::string_view method);

}  // namespace radedevor

#endif  // RADEDEVOR_UTILS_REPLY_MEMBER_H_
