/*
 * Checks the message classifiers and the reply builders: that a message's kind depends only on
 * whether `_rpl` or `_evt` is present, and that reply_to() and error() copy exactly the sequence
 * and type fields, in order.
 */
#include "vevez/message.h"

#include <gtest/gtest.h>

namespace vevez {
namespace {

TEST(MessageTest, KindsDependOnlyOnPresenceOfFlags) {
  struct Case {
    Table ctrl;
    bool request, reply, event;
  };
  // An empty `_rpl` still marks a reply and `_evt` "0" still marks an event, since values are
  // never read. The last row has both flags and must count as a reply only.
  const Case cases[] = {
      {Table{}, true, false, false},
      {Table{{"_rpl", "1"}}, false, true, false},
      {Table{{"_rpl", ""}}, false, true, false},
      {Table{{"_evt", "0"}}, false, false, true},
      {Table{{"_evt", "1"}, {"_rpl", "1"}}, false, true, false},
  };
  for (const Case& c : cases) {
    const Table msg{{"_ctrl", c.ctrl}, {"_data", Table{{"type", "x"}}}};
    EXPECT_EQ(is_request(msg), c.request);
    EXPECT_EQ(is_reply(msg), c.reply);
    EXPECT_EQ(is_event(msg), c.event);
  }
}

TEST(MessageTest, ReplyToCopiesSequenceFieldsInOrder) {
  // `_snon` and `view` must not reach the reply; `_sseq` 7 becomes `_rseq` 7 while `_seq` 4 is
  // copied under its own name.
  const Table request{
      {"_data", Table{{"type", "zone.mget"}, {"view", "default"}}},
      {"_ctrl", Table{{"_snon", "99"}, {"_seq", "4"}, {"_sseq", "7"}}},
  };
  const Table expected{
      {"_ctrl", Table{{"_rpl", "1"}, {"_rseq", "7"}, {"_seq", "4"}}},
      {"_data", Table{{"type", "zone.mget"}}},
  };
  EXPECT_EQ(reply_to(request), expected);
}

TEST(MessageTest, ErrorAddsErrAfterType) {
  const Table request{{"_ctrl", Table{{"_sseq", "3"}}}, {"_data", Table{{"type", "ping"}}}};
  const Table reply = error(request, "unknown request");
  const Table expected{
      {"_ctrl", Table{{"_rpl", "1"}, {"_rseq", "3"}}},
      {"_data", Table{{"type", "ping"}, {"err", "unknown request"}}},
  };
  EXPECT_EQ(reply, expected);
  // Checks position as well as content: `err` must follow `type` in `_data`.
  EXPECT_EQ(reply.table("_data")->begin()->first, "type");
}

TEST(MessageTest, ReplyToARequestWithoutTypeOrSequence) {
  const Table request{{"_ctrl", Table{}}, {"_data", Table{}}};
  // With no `_sseq`, `_seq` or `type`, only `_rpl` is written and `_data` stays empty.
  const Table expected{{"_ctrl", Table{{"_rpl", "1"}}}, {"_data", Table{}}};
  EXPECT_EQ(reply_to(request), expected);
}

}  // namespace
}  // namespace vevez
