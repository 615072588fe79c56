/*
 * Classifies a message by which flags its `_ctrl` table holds, and builds reply tables that echo a
 * request's sequence fields and type.
 */
#include "vevez/message.h"

namespace vevez {
namespace {

// True only when the message has a `_ctrl` table holding key; a message with no `_ctrl` has no
// flags, so it classifies as a request.
bool ctrl_has(const Table& message, std::string_view key) {
  const Table* ctrl = message.table("_ctrl");
  return ctrl != nullptr && ctrl->contains(key);
}

}  // namespace

bool is_reply(const Table& message) { return ctrl_has(message, "_rpl"); }

// A message holding both `_rpl` and `_evt` is a reply, not an event.
bool is_event(const Table& message) { return !is_reply(message) && ctrl_has(message, "_evt"); }

bool is_request(const Table& message) {
  return !ctrl_has(message, "_rpl") && !ctrl_has(message, "_evt");
}

Table reply_to(const Table& request) {
  Table reply{{"_ctrl", Table{}}, {"_data", Table{}}};
  Table& ctrl = *reply.table("_ctrl");
  Table& data = *reply.table("_data");
  ctrl.set("_rpl", "1");
  const Table* req_ctrl = request.table("_ctrl");
  if (req_ctrl != nullptr) {
    // The request's `_sseq` returns under the name `_rseq`; `_rpl` was set first, so the reply's
    // `_ctrl` keys run `_rpl`, `_rseq`, `_seq`.
    if (const Value* sseq = req_ctrl->find("_sseq")) ctrl.set("_rseq", *sseq);
    if (const Value* seq = req_ctrl->find("_seq")) ctrl.set("_seq", *seq);
  }
  const Table* req_data = request.table("_data");
  if (req_data != nullptr) {
    if (const Value* type = req_data->find("type")) data.set("type", *type);
  }
  return reply;
}

Table error(const Table& request, std::string_view detail) {
  Table reply = reply_to(request);
  reply.table("_data")->set("err", detail);
  return reply;
}

}  // namespace vevez
