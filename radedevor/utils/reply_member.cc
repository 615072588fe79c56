/*
 * Looks up a member of a reply table by key and returns its text, throwing UnreadableReply, naming
 * method and key, when the member is absent or is not text.
 */
#include "radedevor/utils/reply_member.h"

#include "radedevor/failure.h"

namespace radedevor {

const std::string& text_member(const vevez::Table& reply, std::string_view key,
                               std::string_view method) {
  const vevez::Value* value = reply.find(key);
  if (value == nullptr) {
    throw UnreadableReply("reply to " + std::string(method) + " has no member \"" +
                          std::string(key) + "\"");
  }
  if (!value->is_text()) {
    throw UnreadableReply("member \"" + std::string(key) + "\" of the reply to " +
                          std::string(method) + " is not text");
  }
  return value->bytes();
}

}  // namespace radedevor
