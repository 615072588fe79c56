// Helpers that classify received messages and build replies to them.
#ifndef VEVEZ_MESSAGE_H_
#define VEVEZ_MESSAGE_H_

#include <string_view>

#include "vevez/value.h"

namespace vevez {

// A message is a reply when its `_ctrl` holds `_rpl`, else an event when it
// holds `_evt`, else a request. Only the presence of the keys counts.
bool is_reply(const Table& message);
bool is_event(const Table& message);
bool is_request(const Table& message);

// The skeleton of a reply: `_ctrl` {`_rpl` "1", `_rseq` = the request's
// `_sseq`, the request's `_seq` when present}, then `_data` {the request's
// `type` when present}.
Table reply_to(const Table& request);

// reply_to() with `err` = detail added to `_data` after `type`.
Table error(const Table& request, std::string_view detail);

}  // namespace vevez

#endif  // VEVEZ_MESSAGE_H_
