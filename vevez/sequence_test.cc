/*
 * Drives Reader against a scripted CcServer: item walks with and without batching, how many next
 * requests reach the server and what their `_ctrl` carries, the overlap callback, lazy fetching,
 * malformed replies and errors, and the stop check. Traffic is counted through
 * CcServer::received(), which lists every message the server got.
 */
#include "vevez/sequence.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/ccserver.h"
#include "vevez/exceptions.h"
#include "vevez/session.h"

namespace vevez {
namespace {

using std::chrono::milliseconds;
using testutil::CcServer;
using testutil::SequenceStyle;

constexpr milliseconds LONG_WAIT = std::chrono::seconds(60);

// Items numbered 0 to count-1, each with a name and an `n` that the walks report.
std::vector<Table> numbered(int count) {
  std::vector<Table> items;
  for (int i = 0; i < count; ++i)
    items.push_back(Table{{"name", "z" + std::to_string(i)}, {"n", i}});
  return items;
}

// The `n` of each item, "-" for an item without one.
std::vector<std::string> walk(Reader& reader) {
  std::vector<std::string> seen;
  while (std::optional<Table> item = reader.next()) {
    const std::string* n = item->binary("n");
    seen.push_back(n != nullptr ? *n : "-");
  }
  return seen;
}

// The `n` texts that a full walk over numbered(count) should report.
std::vector<std::string> expected(int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(std::to_string(i));
  return v;
}

// The received messages whose `_data` type is "next", in arrival order.
std::vector<Table> nexts(const CcServer& server) {
  std::vector<Table> found;
  for (const Table& m : server.received()) {
    if (*m.table("_data")->binary("type") == "next") found.push_back(m);
  }
  return found;
}

TEST(SequenceTest, WalksItemsWithAndWithoutBatching) {
  SequenceStyle plain;
  SequenceStyle type_only_end;
  // The final reply holds nothing but its `type`.
  type_only_end.final_type_only = true;
  SequenceStyle batch;
  batch.batch = true;
  SequenceStyle batch_empty_end = batch;
  // Batching, where the last batch is followed by a reply whose list is empty though `_more` is
  // set.
  batch_empty_end.end_with_empty_list = true;
  struct Case {
    std::string label;
    int items;
    SequenceStyle style;
    std::vector<std::string> got;
    int next_requests;
  };
  // next_requests follows from the item counts: without batching each item after the first costs
  // one next, so 3 items take 2; with batches of 20, 45 items take the first reply plus nexts
  // bringing 20, 20 and 4, so 3. With 21 items, one full batch and then the empty list make 2.
  const Case cases[] = {
      {"three items", 3, plain, expected(3), 2},
      {"final reply holds only type", 2, type_only_end, expected(2), 2},
      {"empty", 0, plain, {}, 0},
      {"one item", 1, plain, expected(1), 0},
      {"batches of 20", 45, batch, expected(45), 3},
      {"batch ended by an empty list with _more", 21, batch_empty_end, expected(21), 2},
      // A first reply of only `type` but with `_more` is an item.
      {"first reply only type, then an empty list", 0, batch_empty_end, {"-"}, 1},
  };
  for (const Case& c : cases) {
    CcServer server;
    server.on("view.mget", testutil::sequence(numbered(c.items), c.style));
    {
      SessionScope session = session::connect(server.channel());
      Reader reader = session->sequence(Table{{"type", "view.mget"}}, LONG_WAIT);
      EXPECT_EQ(walk(reader), c.got) << c.label;
      // Once ended, next() keeps returning nullopt without sending anything.
      EXPECT_FALSE(reader.next()) << c.label;
    }
    const std::vector<Table> sent = nexts(server);
    ASSERT_EQ(static_cast<int>(sent.size()), c.next_requests) << c.label;
    const std::vector<Table> all = server.received();
    // Only next requests carry `_seq` and `_num`; the first request has neither.
    EXPECT_FALSE(all[0].table("_ctrl")->contains("_seq")) << c.label;
    EXPECT_FALSE(all[0].table("_ctrl")->contains("_num")) << c.label;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const Table& ctrl = *sent[i].table("_ctrl");
      // `_ctrl` must be the first key of each next request, and the `_seq` checked below is the
      // one the server handed out in its first reply.
      EXPECT_EQ(sent[i].begin()->first, "_ctrl") << c.label;
      EXPECT_EQ(*ctrl.binary("_seq"), "q8") << c.label;
      // `_sseq` grows by one per request sent on the session.
      EXPECT_EQ(*ctrl.binary("_sseq"), std::to_string(3 + i)) << c.label;
      if (c.style.batch) {
        // Under the default batching size each batched next asks for 20 items.
        EXPECT_EQ(*ctrl.binary("_num"), "20") << c.label;
      } else {
        EXPECT_FALSE(ctrl.contains("_num")) << c.label;
      }
    }
  }
}

// The caller's work runs while a request is out: once per request sent,
// never for an item that was already there.
TEST(SequenceTest, WorkWhileWaitingRunsOncePerRequest) {
  SequenceStyle batch;
  batch.batch = true;
  for (const SequenceStyle& style : {SequenceStyle{}, batch}) {
    CcServer server;
    server.on("zone.mget", testutil::sequence(numbered(45), style));
    int runs = 0;
    int items = 0;
    {
      SessionScope session = session::connect(server.channel());
      Reader reader = session->sequence(Table{{"type", "zone.mget"}}, LONG_WAIT);
      const std::function<void()> work = [&] { ++runs; };
      while (reader.next(work)) ++items;
    }
    EXPECT_EQ(items, 45);
    // Every request, the first included, runs the work once and batch items never do, so runs
    // equals the messages received: 45 without batching, 4 with batches of 20.
    EXPECT_EQ(runs, static_cast<int>(server.received().size())) << style.batch;
  }
}

TEST(SequenceTest, FailureOfTheWorkWhileWaitingReachesTheCaller) {
  CcServer server;
  server.on("zone.mget", testutil::sequence(numbered(3), SequenceStyle{}));
  SessionScope session = session::connect(server.channel());
  Reader reader = session->sequence(Table{{"type", "zone.mget"}}, LONG_WAIT);
  ASSERT_TRUE(reader.next());
  // The work runs after the second request is sent, so its exception comes out of next() in place
  // of an item.
  EXPECT_THROW(reader.next([] { throw std::runtime_error("work failed"); }), std::runtime_error);
}

TEST(SequenceTest, AsksForMoreOnlyWhenTheCallerDoes) {
  CcServer server;
  SequenceStyle batch;
  batch.batch = true;
  server.on("zone.mget", testutil::sequence(numbered(30), batch));
  SessionScope session = session::connect(server.channel());
  Reader reader = session->sequence(Table{{"type", "zone.mget"}}, LONG_WAIT);
  ASSERT_TRUE(reader.next());
  // After one item only the first request has gone out.
  EXPECT_EQ(server.received().size(), 1u);
  // The second item brings a batch of 20; the next 19 come without traffic.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(reader.next());
  EXPECT_EQ(server.received().size(), 2u);
  // Item 22 lies beyond the batch, so it costs a third request.
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(server.received().size(), 3u);
}

TEST(SequenceTest, MalformedSequencesAndErrors) {
  // A first reply with `_more` and `_seq` keeps the sequence open; adding `_batch` turns on
  // batching.
  const Table more_seq{{"_more", "1"}, {"_seq", "s1"}};
  Table batch_more = more_seq;
  batch_more.set("_batch", "1");
  struct Case {
    std::string label;
    testutil::CcHandler first;
    testutil::CcHandler next;
    std::vector<std::string> got;  // items before the failure
    std::string failure;
  };
  SequenceStyle no_seq;
  no_seq.omit_seq = true;
  // `failure` is the expected what() text, empty when the walk must end cleanly; `got` lists the
  // items seen before it.
  const Case cases[] = {
      {"_more without _seq",
       testutil::sequence(numbered(3), no_seq),
       nullptr,
       {},
       "sequence format error"},
      {"error reply to next",
       testutil::reply_with_ctrl(Table{{"n", 0}}, more_seq),
       testutil::reply_error("boom"),
       {"0"},
       "boom"},
      {"error in the first reply",
       testutil::reply_error("no such view"),
       nullptr,
       {},
       "no such view"},
      {"list that is not a list",
       testutil::reply_with_ctrl(Table{{"n", 0}}, batch_more),
       testutil::reply_with(Table{{"list", "x"}}),
       {"0"},
       "sequence format error"},
      {"list element that is not a table",
       testutil::reply_with_ctrl(Table{{"n", 0}}, batch_more),
       testutil::reply_with(Table{{"list", List{Value("x")}}}),
       {"0"},
       "sequence format error: batch item is not a table"},
      // Only the first element of a batch is tested for `err`.
      {"err in a later batch element",
       testutil::reply_with_ctrl(Table{{"n", 0}}, batch_more),
       testutil::reply_with(
           Table{{"list", List{Table{{"n", 1}, {"a", "b"}}, Table{{"n", 2}, {"err", "late"}}}}}),
       {"0", "1", "2"},
       ""},
      {"err in the first batch element",
       testutil::reply_with_ctrl(Table{{"n", 0}}, batch_more),
       testutil::reply_with(Table{{"list", List{Table{{"n", 1}, {"err", "first"}}}}}),
       {"0"},
       "first"},
      {"batch reply without list is one item",
       testutil::reply_with_ctrl(Table{{"n", 0}}, batch_more),
       testutil::reply_with(Table{{"n", 1}}),
       {"0", "1"},
       ""},
  };
  // Each case gets a fresh server and session, so nothing carries over between cases.
  for (const Case& c : cases) {
    CcServer server;
    server.on("view.mget", c.first);
    if (c.next) server.on("next", c.next);
    SessionScope session = session::connect(server.channel());
    Reader reader = session->sequence(Table{{"type", "view.mget"}}, LONG_WAIT);
    std::vector<std::string> seen;
    try {
      while (std::optional<Table> item = reader.next()) seen.push_back(*item->binary("n"));
      EXPECT_EQ(c.failure, "") << c.label;
    } catch (const CCException& e) {
      // Error's text is the server's `err` alone; other kinds show their fixed text, plus ":
      // detail" when one is given.
      EXPECT_EQ(e.what(), c.failure) << c.label;
    }
    EXPECT_EQ(seen, c.got) << c.label;
  }
}

TEST(SequenceTest, ErrorsCanBeReturnedAsItems) {
  CcServer server;
  server.on("view.mget", testutil::reply_error("denied"));
  SessionScope session = session::connect(server.channel());
  Reader reader = session->sequence(Table{{"type", "view.mget"}}, LONG_WAIT, DEFAULT_BATCHING,
                                    /*raise_error=*/false);
  // With raise_error off, the error reply is an ordinary item, and because it had no `_more` the
  // walk ends after it.
  std::optional<Table> item = reader.next();
  ASSERT_TRUE(item);
  EXPECT_EQ(*item->binary("err"), "denied");
  EXPECT_FALSE(reader.next());
}

TEST(SequenceTest, StopCheckEndsAWalkThatNeverEnds) {
  struct Stopped {};
  CcServer server;
  // The server never stops sending `_more`, so only the stop check can end this walk.
  server.on("node.mget", testutil::endless_sequence(Table{{"n", 1}}));
  SessionScope session = session::connect(server.channel());
  std::atomic<bool> gone{false};
  Reader reader = session->sequence(Table{{"type", "node.mget"}}, LONG_WAIT, DEFAULT_BATCHING,
                                    /*raise_error=*/true, [&gone] {
                                      if (gone) throw Stopped();
                                    });
  // Items come one per request here: the first reply, then 49 next requests.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(reader.next());
  gone = true;
  // tell() runs the stop check before sending, so this call throws without adding a 50th next.
  EXPECT_THROW(reader.next(), Stopped);
  // Nothing more was asked for once the check failed.
  EXPECT_EQ(nexts(server).size(), 49u);
}

}  // namespace
}  // namespace vevez
