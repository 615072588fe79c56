/*
 * Checks the RadeDevor facade against a local command-channel server (CcServer) that records every
 * request and handshake it receives. Each test registers handlers by request type, drives one
 * facade operation, and then checks the `_data` sections sent, the number of handshakes (one per
 * opened session), and that no session thread is left once the operation returns, fails or its
 * walk is dropped. Stop checks built from an atomic flag stand for a client that has gone. A
 * fixture with a private channel configuration covers how failures to open a session become
 * StatusError texts that never hold the secret.
 */
#include "radedevor/service/dns.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radedevor/status_error.h"
#include "testing/ccserver.h"
#include "testing/stderr_capture.h"
#include "vevez/channelconf.h"
#include "vevez/exceptions.h"

namespace radedevor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::CcServer;
using testutil::CcServerOptions;
using vevez::List;
using vevez::Table;

// The secret the servers are started with. Several cases search captured stderr and failure texts
// for it, so it must stay text that cannot appear there by chance.
constexpr char SECRET[] = "c2EkusO3NMOlwQUd";
// An apex SOA line with seven data fields after the type. Its last field, 300, is the MINIMUM that
// get_minimum_ttl must return in ApexSoaAndMinimumTtl.
constexpr char SOA_LINE[] =
    "@ 3600 IN SOA ns1.zone.example. admin.zone.example. 7 3600 600 86400 300";

// Options for a server that expects SECRET, the same text later searched for in captured output.
CcServerOptions with_secret() {
  CcServerOptions options;
  options.secret = SECRET;
  return options;
}

// A facade on the server's own channel, with no stop check and the default record limit.
RadeDevor facade_for(const CcServer& server) {
  return RadeDevor(RadeDevorCredentials{server.channel()});
}

// The `_data` sections of every request the server received, in order.
std::vector<Table> sent_data(const CcServer& server) {
  // The dereference assumes every received message carries a `_data` table.
  std::vector<Table> out;
  for (const Table& message : server.received()) out.push_back(*message.table("_data"));
  return out;
}

// Session threads now running in this process.
int session_threads() {
  int count = 0;
  // Each entry of /proc/self/task is one thread of this process, and its comm file holds the
  // thread's name. Session threads are recognised only by the cc- prefix of that name.
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("cc-")) ++count;
  }
  closedir(dir);
  return count;
}

// The closer thread ends just after the close has finished, so give it a
// moment before concluding that a session was left open.
bool sessions_all_closed() {
  // Polls up to 500 times at 2 ms intervals, about one second in all, before reporting that a
  // session was left open.
  for (int i = 0; i < 500; ++i) {
    if (session_threads() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

template <typename F>
StatusError status_of(F&& action) {
  try {
    action();
  } catch (const StatusError& e) {
    return e;
  }
  ADD_FAILURE() << "no StatusError";
  return StatusError(grpc::StatusCode::INTERNAL, "none");
}

// A zone in view "default" with a fully qualified name. Most expected requests below carry these
// two values as "view" and "name" (or "zone").
const ZoneId ZONE_ID{"default", "zone.example."};

// Each case runs against a fresh server, so exactly one request and one handshake are expected,
// and no session thread may remain after the call.
TEST(RadeDevorTest, EachRequestSendsItsMembersInOrder) {
  Zone zone;
  zone.name = "zone.example";
  zone.view = "inner";
  zone.type = ZoneType::kMaster;
  // also-notify holds a nested list, so option values must travel as nested Lists inside the
  // request.
  zone.fields = OptionValue::parse(R"({"zone-type": "master", "notify": "yes",
                                       "also-notify": ["192.0.2.1", ["key", "k1"]]})");
  ZoneUpdate update;
  update.add = {Record{"www", "A", 300, "192.0.2.1", "web"}, Record{"", "NS", 0, "ns1", {}}};
  update.remove = {Record{"old", "TXT", {}, "\"x y\"", ""}};

  struct Case {
    std::string label;
    std::string type;
    testutil::CcHandler handler;
    std::function<void(const RadeDevor&)> action;
    Table expected;
  };
  const Case cases[] = {
      {"create_zone", "zone.add", testutil::reply_with({}),
       [&](const RadeDevor& dns) {
         // The id is built from view and name, and the name gains a trailing dot even though the
         // request carries it without one.
         EXPECT_EQ(dns.create_zone(zone).as_id(), "v1/inner/zone.example.");
       },
       Table{{"type", "zone.add"},
             {"name", "zone.example"},
             {"view", "inner"},
             {"zone-type", "master"},
             {"notify", "yes"},
             {"also-notify", List{"192.0.2.1", List{"key", "k1"}}}}},
      {"delete_zone", "zone.delete", testutil::reply_with({}),
       [](const RadeDevor& dns) { dns.delete_zone(ZONE_ID); },
       Table{{"type", "zone.delete"}, {"name", "zone.example."}, {"view", "default"}}},
      {"get_node apex", "node.get",
       testutil::reply_with({{"name", "@"}, {"zone", "zone.example."}, {"data", List{SOA_LINE}}}),
       [](const RadeDevor& dns) {
         Node node = dns.get_node("", ZONE_ID);
         EXPECT_EQ(node.name, "@");
         EXPECT_EQ(node.zone, "zone.example.");
         EXPECT_EQ(node.data, std::vector<std::string>{SOA_LINE});
       },
       Table{{"type", "node.get"}, {"name", "@"}, {"zone", "zone.example."}, {"view", "default"}}},
      {"get_node www", "node.get",
       testutil::reply_with({{"name", "www"}, {"zone", "zone.example."}, {"data", List{}}}),
       [](const RadeDevor& dns) { EXPECT_TRUE(dns.get_node("www", ZONE_ID).data.empty()); },
       Table{
           {"type", "node.get"}, {"name", "www"}, {"zone", "zone.example."}, {"view", "default"}}},
      {"update_zone_data", "zone.update-data", testutil::reply_with({}),
       [&](const RadeDevor& dns) { dns.update_zone_data(update, ZONE_ID); },
       Table{{"type", "zone.update-data"},
             {"name", "zone.example."},
             {"view", "default"},
             {"add", List{"www 300 A 192.0.2.1 ;web", "@ NS ns1"}},
             {"delete", List{"old TXT \"x y\""}}}},
      {"update_zone_data empty", "zone.update-data", testutil::reply_with({}),
       [](const RadeDevor& dns) { dns.update_zone_data(ZoneUpdate{}, ZONE_ID); },
       Table{{"type", "zone.update-data"},
             {"name", "zone.example."},
             {"view", "default"},
             {"add", List{}},
             {"delete", List{}}}},
      {"get_version", "version", testutil::reply_with({{"version", "9.1.2"}}),
       [](const RadeDevor& dns) { EXPECT_EQ(dns.get_version(), "9.1.2"); },
       Table{{"type", "version"}}},
      {"get_version without version", "version", testutil::reply_with({{"other", "x"}}),
       [](const RadeDevor& dns) { EXPECT_EQ(dns.get_version(), std::nullopt); },
       Table{{"type", "version"}}},
      {"call", "version", testutil::echo(),
       [](const RadeDevor& dns) {
         // echo returns the request's `_data` as the reply. This shows "type" first, then the
         // members in the order given ("b" before "a"), with no sorting.
         EXPECT_EQ(dns.call("version", Table{{"b", "2"}, {"a", "1"}}),
                   (Table{{"type", "version"}, {"b", "2"}, {"a", "1"}}));
       },
       Table{{"type", "version"}, {"b", "2"}, {"a", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new server per case keeps the received requests and handshakes of one case from mixing
    // with those of another.
    CcServer server(with_secret());
    server.on(c.type, c.handler);
    c.action(facade_for(server));
    EXPECT_EQ(sent_data(server), std::vector<Table>{c.expected});
    EXPECT_EQ(server.handshakes().size(), 1u);
    EXPECT_TRUE(sessions_all_closed());
  }
}

// An error reply is rethrown as vevez::Error with the server's own text, even an empty text. Each
// failing call still closes its own session: two calls, two handshakes.
TEST(RadeDevorTest, ErrorRepliesPassUnchangedAndCloseTheSession) {
  CcServer server;
  server.on("zone.get", testutil::reply_error("not found"));
  server.on("zone.delete", testutil::reply_error(""));
  RadeDevor dns = facade_for(server);
  try {
    dns.get_zone(ZONE_ID);
    FAIL() << "no failure";
  } catch (const vevez::Error& e) {
    EXPECT_STREQ(e.what(), "not found");
  }
  EXPECT_TRUE(sessions_all_closed());
  EXPECT_THROW(dns.delete_zone(ZONE_ID), vevez::Error);
  EXPECT_TRUE(sessions_all_closed());
  EXPECT_EQ(server.handshakes().size(), 2u);
}

// Unlike the other operations, update_zone_data wraps an error reply in StatusError UNKNOWN. An
// empty error text becomes "unknown error".
TEST(RadeDevorTest, UpdateZoneDataErrorReplyIsUnknownStatus) {
  const std::pair<std::string, std::string> cases[] = {
      {"bad record", "Unable to update zone: bad record"},
      {"", "Unable to update zone: unknown error"},
  };
  for (const auto& [err, details] : cases) {
    CcServer server;
    server.on("zone.update-data", testutil::reply_error(err));
    StatusError e = status_of([&] { facade_for(server).update_zone_data(ZoneUpdate{}, ZONE_ID); });
    EXPECT_EQ(e.code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(e.details(), details);
  }
}

// A stream closed instead of a reply is not an error reply, so vevez::Closing reaches the caller
// unmapped and the session is still closed.
TEST(RadeDevorTest, OtherFailuresOfAnOpenSessionPassUnchanged) {
  CcServer server;
  server.on("zone.update-data", testutil::close_stream());
  EXPECT_THROW(facade_for(server).update_zone_data(ZoneUpdate{}, ZONE_ID), vevez::Closing);
  EXPECT_TRUE(sessions_all_closed());
}

// In each case the reply lacks a member the facade reads, or holds the wrong kind of value there.
// Every case must fail as std::runtime_error or a subclass and still leave no session open.
TEST(RadeDevorTest, RepliesWithoutTheMembersReadAreUnexpected) {
  struct Case {
    std::string label;
    std::string type;
    testutil::CcHandler handler;
    std::function<void(const RadeDevor&)> action;
  };
  const auto get_node = [](const RadeDevor& dns) { dns.get_node("www", ZONE_ID); };
  const auto list_nodes = [](const RadeDevor& dns) { dns.list_nodes(ZONE_ID); };
  const Case cases[] = {
      {"node without data", "node.get", testutil::reply_with({{"name", "www"}, {"zone", "z."}}),
       get_node},
      {"node data not a list", "node.get",
       testutil::reply_with({{"name", "www"}, {"zone", "z."}, {"data", "www A 192.0.2.1"}}),
       get_node},
      {"node line not text", "node.get",
       testutil::reply_with({{"name", "www"}, {"zone", "z."}, {"data", List{Table{}}}}), get_node},
      {"node without zone", "node.get", testutil::reply_with({{"name", "www"}, {"data", List{}}}),
       get_node},
      {"node item without name", "node.mget",
       testutil::sequence({Table{{"zone", "z."}, {"data", List{}}}}), list_nodes},
      {"view name a table", "view.mget", testutil::sequence({Table{{"name", Table{}}}}),
       [](const RadeDevor& dns) { dns.list_views(); }},
      {"view item without name", "view.mget", testutil::sequence({Table{{"x", "1"}}}),
       [](const RadeDevor& dns) { dns.list_zones().next(); }},
      {"version a list", "version", testutil::reply_with({{"version", List{"9"}}}),
       [](const RadeDevor& dns) { dns.get_version(); }},
      {"version not UTF-8", "version",
       testutil::reply_with({{"version", vevez::Value::from_bytes("\xff\xfe")}}),
       [](const RadeDevor& dns) { dns.get_version(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CcServer server;
    server.on(c.type, c.handler);
    EXPECT_THROW(c.action(facade_for(server)), std::runtime_error);
    EXPECT_TRUE(sessions_all_closed());
  }
}

// Only the exact name "default" becomes empty text. "Default" differs in case and is kept, and the
// server's order is kept too.
TEST(RadeDevorTest, ListViewsGivesTheDefaultViewAsEmptyText) {
  CcServer server;
  server.on("view.mget",
            testutil::sequence({Table{{"name", "internal"}}, Table{{"name", "default"}},
                                Table{{"name", "Default"}}}));
  EXPECT_EQ(facade_for(server).list_views(), (std::vector<std::string>{"internal", "", "Default"}));
  EXPECT_TRUE(sessions_all_closed());
  EXPECT_EQ(sent_data(server).front(), (Table{{"type", "view.mget"}}));
}

TEST(RadeDevorTest, ListNodesCollectsEveryItem) {
  CcServer server;
  // Batch style lets the server put several items in one reply, so the collecting walk sees items
  // arrive in groups.
  testutil::SequenceStyle batch;
  batch.batch = true;
  std::vector<Table> items;
  for (int i = 0; i < 25; ++i) {
    std::string name = "n" + std::to_string(i);
    items.push_back(Table{
        {"name", name}, {"zone", "zone.example."}, {"data", List{name + " 60 IN A 192.0.2.1"}}});
  }
  server.on("node.mget", testutil::sequence(items, batch));
  NodeList nodes = facade_for(server).list_nodes(ZONE_ID);
  EXPECT_TRUE(sessions_all_closed());
  // Each batch is stored while the next is asked for: none lost, none out of order.
  ASSERT_EQ(nodes.size(), 25u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string name = "n" + std::to_string(i);
    EXPECT_EQ(nodes[i].name, name);
    EXPECT_EQ(nodes[i].data, std::vector<std::string>{name + " 60 IN A 192.0.2.1"});
  }
  EXPECT_EQ(sent_data(server).front(),
            (Table{{"type", "node.mget"}, {"zone", "zone.example."}, {"view", "default"}}));
}

// Options named `_data` and `_ctrl` stay ordinary members nested inside the request's `_data`
// section. They cannot replace the message's own sections.
TEST(RadeDevorTest, ZoneOptionsNamedLikeSectionsStayOptions) {
  Zone zone;
  zone.name = "zone.example";
  zone.view = "default";
  zone.type = ZoneType::kMaster;
  zone.fields = OptionValue::parse(R"({"zone-type": "master",
      "_data": {"type": "zone.delete", "name": "victim.example.", "view": "default"},
      "_ctrl": {"_seq": "q1"}})");
  CcServer server;
  server.on("zone.add", testutil::reply_with({}));
  facade_for(server).create_zone(zone);
  ASSERT_EQ(server.received().size(), 1u);
  const Table sent = server.received()[0];
  EXPECT_EQ(
      *sent.table("_data"),
      (Table{{"type", "zone.add"},
             {"name", "zone.example"},
             {"view", "default"},
             {"zone-type", "master"},
             {"_data",
              Table{{"type", "zone.delete"}, {"name", "victim.example."}, {"view", "default"}}},
             {"_ctrl", Table{{"_seq", "q1"}}}}));
  // The message's real `_ctrl` section takes nothing from the option named `_ctrl`.
  EXPECT_FALSE(sent.table("_ctrl")->contains("_seq"));
}

// A node named n with `lines` A records. node_with(0) is a node without records, which still
// counts as one toward the limit.
Table node_with(std::size_t lines) {
  List data;
  for (std::size_t i = 0; i < lines; ++i)
    data.emplace_back("n 60 IN A 192.0.2." + std::to_string(i));
  return Table{{"name", "n"}, {"zone", "zone.example."}, {"data", std::move(data)}};
}

// With a limit of 7, an endless sequence fails once the count passes 7. Three nodes of 3+3+2 = 8
// records fail even though only three nodes arrive. 3+3+0 counts as 3+3+1 = 7 and ends normally,
// and exactly 7 views is allowed.
TEST(RadeDevorTest, CollectingWalksEndAtTheRecordLimit) {
  static constexpr std::size_t LIMIT = 7;
  struct Case {
    std::string label;
    std::string type;
    testutil::CcHandler handler;
    std::function<void(const RadeDevor&)> action;
    std::string failure;  // empty: the walk ends normally
  };
  const auto nodes = [](const RadeDevor& dns) { dns.list_nodes(ZONE_ID); };
  const Case cases[] = {
      {"nodes without end", "node.mget", testutil::endless_sequence(node_with(1)), nodes,
       "zone too large: more than 7 records"},
      {"records counted, not nodes", "node.mget",
       testutil::sequence({node_with(3), node_with(3), node_with(2)}), nodes,
       "zone too large: more than 7 records"},
      {"exactly the limit, a node without records counting one", "node.mget",
       testutil::sequence({node_with(3), node_with(3), node_with(0)}), nodes, ""},
      {"views without end", "view.mget", testutil::endless_sequence(Table{{"name", "v"}}),
       [](const RadeDevor& dns) { dns.list_views(); }, "too many views: more than 7 views"},
      {"exactly the limit of views", "view.mget",
       testutil::sequence(std::vector<Table>(LIMIT, Table{{"name", "v"}})),
       [](const RadeDevor& dns) { EXPECT_EQ(dns.list_views().size(), LIMIT); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CcServer server;
    server.on(c.type, c.handler);
    // The same facade as facade_for, but with the record limit lowered to LIMIT.
    const RadeDevor dns(RadeDevorCredentials{server.channel()}, nullptr, LIMIT);
    if (c.failure.empty()) {
      c.action(dns);
    } else {
      StatusError e = status_of([&] { c.action(dns); });
      EXPECT_EQ(e.code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
      EXPECT_EQ(e.details(), c.failure);
    }
    EXPECT_TRUE(sessions_all_closed());
    // The server must see the stream end, also for the walks cut short at the limit.
    EXPECT_TRUE(server.wait_ended(1));
  }
}

// A stop check that fails once `gone` is set, as a call's does once its
// client has gone.
struct Gone {};
// The lambda holds a reference to `gone`, so the flag must outlive every facade built with this
// check.
vevez::StopCheck stop_when(const std::atomic<bool>& gone) {
  return [&gone] {
    if (gone) throw Gone();
  };
}

// The client thread sets `gone` once the server has received the first request. Each kind of wait
// (a reply, an endless collecting walk, an endless view walk) must then notice the flag, end with
// Gone, and close every session it opened.
TEST(RadeDevorTest, StopCheckEndsEveryWaitAndClosesTheSession) {
  struct Case {
    std::string label;
    std::string type;
    testutil::CcHandler handler;
    std::function<void(const RadeDevor&)> action;
  };
  const Case cases[] = {
      {"reply that never comes", "zone.get", testutil::no_reply(),
       [](const RadeDevor& dns) { dns.get_zone(ZONE_ID); }},
      {"collecting walk without end", "node.mget", testutil::endless_sequence(node_with(1)),
       [](const RadeDevor& dns) { dns.list_nodes(ZONE_ID); }},
      {"zone walk without end", "view.mget", testutil::endless_sequence(Table{{"name", "v"}}),
       [](const RadeDevor& dns) {
         ZoneWalk walk = dns.list_zones();
         while (walk.next()) {
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CcServer server;
    server.on(c.type, c.handler);
    // Every view gets an empty zone list, so the zone walk keeps moving on to the next view of the
    // endless view list and never returns a zone.
    server.on("zone.mget", testutil::sequence({}));
    std::atomic<bool> gone{false};
    std::thread client([&] {
      server.wait_received(1);
      gone = true;
    });
    const RadeDevor dns(RadeDevorCredentials{server.channel()}, stop_when(gone));
    EXPECT_THROW(c.action(dns), Gone);
    client.join();
    EXPECT_TRUE(sessions_all_closed());
    // Every handshake the server saw, one or two per case, must end in a closed stream.
    EXPECT_TRUE(server.wait_ended(server.handshakes().size()));
  }
}

// A server that never answers the opening exchange holds a call only while
// its client waits.
TEST(RadeDevorTest, StopCheckEndsAHandshakeThatNeverEnds) {
  CcServerOptions options;
  // The server accepts the connection but never answers the opening exchange.
  options.handshake = CcServerOptions::Handshake::kSilent;
  // Held in an optional so it can be reset, ending the stream, if the call is still waiting.
  std::optional<CcServer> server(std::in_place, options);
  std::atomic<bool> gone{false};
  const RadeDevor dns(RadeDevorCredentials{server->channel()}, stop_when(gone));
  // The call runs on its own thread so the test can set `gone` while it waits.
  std::future<void> call = std::async(std::launch::async, [&] { dns.get_version(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 s for the handshake to begin, so that `gone` is set while the call waits inside
  // the handshake rather than before the session opens.
  while (server->handshakes().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server->handshakes().size(), 1u) << "the call never began its handshake";
  gone = true;
  // The stop check runs every vevez::STOP_POLL; the handshake's own time-out
  // is far longer than this bound.
  if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the handshake still waits 30 s after its client went";
    // The server's end of the stream ends the wait, so the call's thread ends.
    server.reset();
  }
  EXPECT_THROW(call.get(), Gone);
  if (server) {
    EXPECT_TRUE(server->wait_ended(1));
  }
}

// With `gone` already set, the check that runs before a session opens throws, so no handshake ever
// reaches the server.
TEST(RadeDevorTest, StoppedFacadeOpensNoSession) {
  CcServer server;
  server.on("version", testutil::reply_with({{"version", "9"}}));
  std::atomic<bool> gone{true};
  const RadeDevor dns(RadeDevorCredentials{server.channel()}, stop_when(gone));
  EXPECT_THROW(dns.get_version(), Gone);
  EXPECT_THROW(dns.list_nodes(ZONE_ID), Gone);
  EXPECT_EQ(server.handshakes().size(), 0u);
}

// One zone item as a zone.mget reply would carry it, with the zone type under "zone-type".
Table zone_item(std::string name, std::string view, std::string type) {
  return Table{{"type", "zone.mget"},
               {"name", std::move(name)},
               {"view", std::move(view)},
               {"zone-type", std::move(type)}};
}

// list_zones sends nothing until the first next. That call opens the view walk and the zone walk
// of "default", two sessions. The forward zone is skipped, names gain a trailing dot ("a.example"
// becomes "a.example."), and moving on to "inner" opens a third session.
TEST(RadeDevorTest, ListZonesWalksEachViewLazilyInASecondSession) {
  CcServer server;
  server.on("view.mget",
            testutil::sequence({Table{{"name", "default"}}, Table{{"name", "inner"}}}));
  const testutil::CcHandler default_zones = testutil::sequence(
      {zone_item("a.example", "default", "master"), zone_item("fwd.example", "default", "forward"),
       zone_item("b.example.", "default", "slave")});
  const testutil::CcHandler inner_zones =
      testutil::sequence({zone_item("c.example", "inner", "template")});
  // The handler is chosen by the request's "view" member, so each view gets its own zone list.
  server.on("zone.mget", [&](testutil::CcPeer& peer, const Table& request) {
    const Table& data = *request.table("_data");
    (*data.binary("view") == "default" ? default_zones : inner_zones)(peer, request);
  });

  ZoneWalk walk = facade_for(server).list_zones();
  EXPECT_EQ(server.handshakes().size(), 0u);
  std::optional<Zone> first = walk.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "a.example.");
  EXPECT_EQ(first->view, "default");
  EXPECT_EQ(first->type, ZoneType::kMaster);
  // Nothing beyond the first item of each walk has been asked for.
  EXPECT_EQ(sent_data(server),
            (std::vector<Table>{Table{{"type", "view.mget"}},
                                Table{{"type", "zone.mget"}, {"view", "default"}}}));
  EXPECT_EQ(server.handshakes().size(), 2u);
  // With both walks open, six threads named with the cc- prefix are running.
  EXPECT_EQ(session_threads(), 6);

  std::vector<std::string> rest;
  while (std::optional<Zone> zone = walk.next()) rest.push_back(zone->view + "/" + zone->name);
  EXPECT_EQ(rest, (std::vector<std::string>{"default/b.example.", "inner/c.example."}));
  EXPECT_EQ(server.handshakes().size(), 3u);
  EXPECT_TRUE(sessions_all_closed());
  // Once the walk has ended, next stays nullopt and opens no further session.
  EXPECT_EQ(walk.next(), std::nullopt);
  EXPECT_EQ(server.handshakes().size(), 3u);
}

// Dropping a walk after its first zone closes both of its open sessions. Only the view request and
// the first zone request were ever sent.
TEST(RadeDevorTest, DroppedWalkClosesItsSessions) {
  CcServer server;
  server.on("view.mget",
            testutil::sequence({Table{{"name", "default"}}, Table{{"name", "inner"}}}));
  server.on("zone.mget", testutil::sequence({zone_item("a.example", "default", "master"),
                                             zone_item("b.example", "default", "master")}));
  {
    ZoneWalk walk = facade_for(server).list_zones();
    ASSERT_TRUE(walk.next());
  }
  EXPECT_TRUE(sessions_all_closed());
  EXPECT_EQ(server.received().size(), 2u);
}

// An error reply to a view's zone walk throws vevez::Error from next and ends the whole walk. Both
// sessions close, and later calls give nullopt without a new handshake.
TEST(RadeDevorTest, FailedZoneWalkClosesBothSessions) {
  CcServer server;
  server.on("view.mget",
            testutil::sequence({Table{{"name", "default"}}, Table{{"name", "inner"}}}));
  server.on("zone.mget", testutil::reply_error("unknown view"));
  ZoneWalk walk = facade_for(server).list_zones();
  EXPECT_THROW(walk.next(), vevez::Error);
  EXPECT_TRUE(sessions_all_closed());
  EXPECT_EQ(walk.next(), std::nullopt);
  EXPECT_EQ(server.handshakes().size(), 2u);
}

// The item holding "err" makes the walk fail at that step with vevez::Error. The session closes,
// and the walk then stays ended.
TEST(RadeDevorTest, FailedStepOfAWalkClosesItsSession) {
  CcServer server;
  server.on("view.mget",
            testutil::sequence({Table{{"name", "default"}}, Table{{"err", "broken"}}}));
  ItemWalk walk = facade_for(server).sequence("view.mget");
  ASSERT_TRUE(walk.next());
  EXPECT_THROW(walk.next(), vevez::Error);
  EXPECT_TRUE(sessions_all_closed());
  EXPECT_EQ(walk.next(), std::nullopt);
}

// Answers every node.get with the apex node "@" holding `lines` as its data.
void answer_apex(CcServer& server, std::vector<std::string> lines) {
  List data;
  for (auto& line : lines) data.emplace_back(std::move(line));
  server.on("node.get",
            testutil::reply_with({{"name", "@"}, {"zone", "zone.example."}, {"data", data}}));
}

// The apex of an empty zone: unreadable, or readable and without SOA.
void answer_apex_without_soa(CcServer& server, bool error_reply) {
  if (error_reply) {
    server.on("node.get", testutil::reply_error("not found"));
  } else {
    answer_apex(server, {"@ 3600 IN NS ns1.zone.example."});
  }
}

// The SOA comes back as a set named "" (the apex) with a single record of seven fields, even
// though the apex also holds an NS line.
TEST(RadeDevorTest, ApexSoaAndMinimumTtl) {
  CcServer server;
  answer_apex(server, {"@ 3600 IN NS ns1.zone.example.", SOA_LINE});
  RadeDevor dns = facade_for(server);
  std::optional<RecordSet> soa = dns.get_soa_record(ZONE_ID);
  ASSERT_TRUE(soa);
  EXPECT_EQ(soa->rtype(), "SOA");
  EXPECT_EQ(soa->name(), "");
  ASSERT_EQ(soa->data_size(), 1);
  EXPECT_EQ(soa->data(0).fields_size(), 7);
  EXPECT_EQ(dns.get_minimum_ttl(ZONE_ID), 300);
  // The apex is asked for by the name "@" in the zone's own view.
  EXPECT_EQ(
      sent_data(server).front(),
      (Table{{"type", "node.get"}, {"name", "@"}, {"zone", "zone.example."}, {"view", "default"}}));
}

TEST(RadeDevorTest, ApexWithoutSoaIsAbsent) {
  // Both an error reply and an apex holding only NS give nullopt from both methods. Here an error
  // reply is absorbed rather than rethrown as in other operations.
  for (bool error_reply : {true, false}) {
    CcServer server;
    answer_apex_without_soa(server, error_reply);
    RadeDevor dns = facade_for(server);
    EXPECT_EQ(dns.get_soa_record(ZONE_ID), std::nullopt) << error_reply;
    EXPECT_EQ(dns.get_minimum_ttl(ZONE_ID), std::nullopt) << error_reply;
  }
}

// Two SOA lines at the apex are not accepted. The failure is a runtime_error with this exact text.
TEST(RadeDevorTest, ApexWithTwoSoaRecordsIsUnexpected) {
  CcServer server;
  answer_apex(server, {SOA_LINE, SOA_LINE});
  try {
    facade_for(server).get_minimum_ttl(ZONE_ID);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Expect a single SOA record within record set");
  }
}

// Only an error reply counts as an absent apex; a closed stream still reaches the caller as
// vevez::Closing.
TEST(RadeDevorTest, ApexReadFailureOtherThanErrorReplyPasses) {
  CcServer server;
  server.on("node.get", testutil::close_stream());
  EXPECT_THROW(facade_for(server).get_soa_record(ZONE_ID), vevez::Closing);
}

// The fields mix a type option, accepted options, an unknown "bogus", and an unset list naming
// masters and an unknown name. ZONE_UPDATE_SENT shows "zone-type" and "bogus" dropped, and "unset"
// sent exactly as given.
Zone zone_to_update(ZoneType type) {
  Zone zone;
  zone.name = "zone.example.";
  zone.view = "default";
  zone.type = type;
  zone.fields = OptionValue::parse(R"({"zone-type": "slave", "notify": "no", "bogus": "1",
                                       "unset": ["masters", "whatever"], "masters": ["192.0.2.9"]})");
  return zone;
}

const Table ZONE_UPDATE_SENT{{"type", "zone.update"},
                             {"name", "zone.example."},
                             {"view", "default"},
                             {"notify", "no"},
                             {"unset", List{"masters", "whatever"}},
                             {"masters", List{"192.0.2.9"}}};
const Table ZONE_GET_SENT{{"type", "zone.get"}, {"name", "zone.example."}, {"view", "default"}};
const Table APEX_GET_SENT{
    {"type", "node.get"}, {"name", "@"}, {"zone", "zone.example."}, {"view", "default"}};

void answer_zone_get(CcServer& server, std::string type) {
  server.on("zone.get", testutil::reply_with({{"name", "zone.example."},
                                              {"view", "default"},
                                              {"zone-type", std::move(type)},
                                              {"notify", "no"}}));
}

// The zone read back keeps in its fields only the options other than name, view and zone-type.
TEST(RadeDevorTest, UpdateZoneSendsAcceptedOptionsAndReadsTheZoneBack) {
  CcServer server;
  server.on("zone.update", testutil::reply_with({}));
  answer_zone_get(server, "master");
  std::optional<Zone> zone = facade_for(server).update_zone(zone_to_update(ZoneType::kMaster));
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->type, ZoneType::kMaster);
  EXPECT_EQ(zone->fields, OptionValue::parse(R"({"notify": "no"})"));
  // A master zone is not guarded: no apex read.
  EXPECT_EQ(sent_data(server), (std::vector<Table>{ZONE_UPDATE_SENT, ZONE_GET_SENT}));
  // The update and the read-back each open a session of their own.
  EXPECT_EQ(server.handshakes().size(), 2u);
}

// The update is sent, but the zone read back is of type forward, so the result is absent.
TEST(RadeDevorTest, UpdateZoneGivesAbsentForAZoneOfAnotherType) {
  CcServer server;
  server.on("zone.update", testutil::reply_with({}));
  answer_zone_get(server, "forward");
  EXPECT_EQ(facade_for(server).update_zone(zone_to_update(ZoneType::kMaster)), std::nullopt);
}

// A slave zone whose update unsets masters is guarded by an apex read first. With no SOA, or with
// an unreadable apex, it fails FAILED_PRECONDITION and zone.update is never sent.
TEST(RadeDevorTest, EmptySlaveZoneIsNotPromoted) {
  for (bool error_reply : {true, false}) {
    CcServer server;
    answer_apex_without_soa(server, error_reply);
    server.on("zone.update", testutil::reply_with({}));
    StatusError e =
        status_of([&] { facade_for(server).update_zone(zone_to_update(ZoneType::kSlave)); });
    EXPECT_EQ(e.code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(e.details(), "The zone zone.example. cannot be promoted because it is empty.");
    EXPECT_EQ(sent_data(server), std::vector<Table>{APEX_GET_SENT});
  }
}

// Guard, update and read-back: three requests in this order, each in its own session.
TEST(RadeDevorTest, SlaveZoneWithSoaIsPromoted) {
  CcServer server;
  answer_apex(server, {SOA_LINE});
  server.on("zone.update", testutil::reply_with({}));
  answer_zone_get(server, "master");
  ASSERT_TRUE(facade_for(server).update_zone(zone_to_update(ZoneType::kSlave)));
  EXPECT_EQ(sent_data(server),
            (std::vector<Table>{APEX_GET_SENT, ZONE_UPDATE_SENT, ZONE_GET_SENT}));
  EXPECT_EQ(server.handshakes().size(), 3u);
}

TEST(RadeDevorTest, SlaveUpdateKeepingItsMastersIsNotGuarded) {
  CcServer server;
  server.on("zone.update", testutil::reply_with({}));
  answer_zone_get(server, "slave");
  Zone zone = zone_to_update(ZoneType::kSlave);
  // The unset list no longer names masters, so the zone keeps them. Only two requests go out, with
  // zone.update first, so no apex read is made.
  zone.fields["unset"] = OptionValue::array({"notify"});
  ASSERT_TRUE(facade_for(server).update_zone(zone));
  ASSERT_EQ(sent_data(server).size(), 2u);
  EXPECT_EQ(*sent_data(server)[0].binary("type"), "zone.update");
}

// "zone-type", "view" and "type" are dropped. The rest keep their input order, including
// "records", and the unset list passes through unfiltered.
TEST(FormatZoneFieldsForUpdateTest, KeepsUnsetAndAcceptedOptionsInOrder) {
  OptionValue fields = OptionValue::parse(R"({"records": [], "zone-type": "master", "view": "v",
      "type": "master", "unset": ["anything"], "conf-template": "t", "allow-update": ["any"],
      "masters": [], "allow-notify": [], "allow-transfer": [], "also-notify": [], "notify": "yes",
      "notify-source": "a", "notify-source-v6": "b", "transfer-source": "c", "transfer-source-v6": "d"})");
  format_zone_fields_for_update(fields);
  std::vector<std::string> keys;
  for (const auto& [key, value] : fields.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"records", "unset", "conf-template", "masters",
                                            "allow-notify", "allow-transfer", "also-notify",
                                            "notify", "notify-source", "notify-source-v6",
                                            "transfer-source", "transfer-source-v6"}));
  EXPECT_EQ(fields["unset"], OptionValue::array({"anything"}));
}

// Connect failures, with a private channel configuration that knows one
// name.
class ConnectFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One temporary directory per process serves as HOME and holds the configuration file that
    // ZID_ARUDOZO_ZIRE points to.
    dir_ = std::filesystem::temp_directory_path() / ("dns-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    conf_ = dir_ / "channel.conf";
    setenv("HOME", dir_.c_str(), 1);
    setenv("ZID_ARUDOZO_ZIRE", conf_.c_str(), 1);
  }
  void TearDown() override {
    // The channel configuration is cached, so the cache is reset at tear-down and after each
    // write, or an earlier file's entries would still be used.
    vevez::reset_channelconf_cache_for_testing();
    std::filesystem::remove_all(dir_);
  }
  void write_conf(const std::string& text) {
    std::ofstream(conf_) << text;
    vevez::reset_channelconf_cache_for_testing();
  }

  std::filesystem::path dir_;
  std::filesystem::path conf_;
};

// A port nobody listens on any more: connecting to it is refused.
std::uint16_t refused_port() {
  CcServer gone;
  return gone.port();
}

// A bare name is looked up in the configuration file. A name the file lacks becomes
// UNAUTHENTICATED, with a text that names the channel in quotes.
TEST_F(ConnectFailureTest, NamedChannelsResolveThroughTheConfiguration) {
  CcServer server(with_secret());
  server.on("version", testutil::reply_with({{"version", "9"}}));
  write_conf("known " + std::to_string(server.port()) + " " + SECRET + "\n");
  EXPECT_EQ(RadeDevor(RadeDevorCredentials{"known"}).get_version(), "9");

  StatusError e = status_of([] { RadeDevor(RadeDevorCredentials{"unknown"}).get_version(); });
  EXPECT_EQ(e.code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(
      e.details(),
      "Authentication error when connecting to \"unknown\". \nCheck the credentials and try again.");
}

TEST_F(ConnectFailureTest, EveryOpeningFailureIsMappedWithoutTheSecret) {
  write_conf("");
  CcServerOptions closing = with_secret();
  closing.handshake = CcServerOptions::Handshake::kClose;
  CcServer closes(closing);
  CcServerOptions asking = with_secret();
  asking.handshake = CcServerOptions::Handshake::kRequestFirst;
  CcServer asks(asking);
  // A channel literal has the form address#port, with the secret as a third #-separated part. The
  // expected texts show only address#port.
  const std::string refused = "127.0.0.1#" + std::to_string(refused_port());
  const std::string closes_at = "127.0.0.1#" + std::to_string(closes.port());
  const std::string asks_at = "127.0.0.1#" + std::to_string(asks.port());

  struct Case {
    std::string label;
    nlohmann::ordered_json channel;
    grpc::StatusCode code;
    std::string details;
  };
  // The refused and protocol-failure texts quote the channel; the closed-handshake text does not.
  // Non-text values are shown as 5, True and None.
  const Case cases[] = {
      {"refused", refused + "#" + SECRET, grpc::StatusCode::UNAVAILABLE,
       "Unable to connect to \"" + refused +
           "\": no accessible RadeDevor service is running on the target server."},
      {"closed in handshake", closes.channel(), grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel " + closes_at +
           ". Please make sure that the channel is configured correctly and is accessible from the "
           "RadeDevor Agent"},
      {"protocol failure in handshake", asks.channel(), grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel \"" + asks_at + "\": expected response"},
      {"number", 5, grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel \"5\": bad channel value: 5"},
      {"boolean", true, grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel \"True\": bad channel value: True"},
      {"null", nullptr, grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel \"None\": bad channel value: None"},
  };
  // Each case is tried through four operations, and stderr is captured for each one so the secret
  // can be shown never to be written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RadeDevor dns{RadeDevorCredentials{c.channel}};
    // Every operation opens its session the same way.
    const std::vector<std::function<void()>> operations = {
        [&] { dns.get_version(); }, [&] { dns.list_views(); }, [&] { dns.list_zones().next(); },
        [&] { dns.update_zone_data(ZoneUpdate{}, ZONE_ID); }};
    for (const auto& operation : operations) {
      testutil::StderrCapture capture;
      StatusError e = status_of(operation);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.details(), c.details);
      EXPECT_THAT(capture.text(), Not(HasSubstr(SECRET)));
    }
  }
}

// A broken configuration entry is a channel failure; failures from outside
// the command-channel family are not mapped at all.
TEST_F(ConnectFailureTest, ChannelFailuresAreInvalidArgumentAndOthersPassUnchanged) {
  struct Case {
    std::string label;
    std::string conf;
    std::string channel;
    std::optional<grpc::StatusCode> code;  // absent: the failure passes unchanged
    std::string text;                      // the details, or the unchanged failure's text
  };
  // The texts name the file and line, never a word of the line.
  const std::string where = " in " + conf_.string() + " line 1";
  const Case cases[] = {
      {"option without value", "known 127.0.0.1#953 secret bogus\n", "known",
       grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel \"known\": channel.conf format error: bad option: field 4 "
       "has no \"=\"" +
           where},
      {"too few fields", "known 127.0.0.1#953\n", "known", grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel \"known\": channel.conf format error: too few fields" + where},
      {"unclosed quote", "known 127.0.0.1#953 'secret\n", "known", std::nullopt,
       "channel.conf: no closing quotation"},
      {"literal port not a number", "", std::string("127.0.0.1#port#") + SECRET, std::nullopt,
       "is not a decimal integer"},
  };
  // Failures are checked from the most specific kind to the least. A mapped StatusError must carry
  // the expected code and text. An unmapped command-channel failure always fails the test. Any
  // other exception must be an unmapped case whose text holds the expected part and no secret.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_conf(c.conf);
    testutil::StderrCapture capture;
    try {
      RadeDevor(RadeDevorCredentials{c.channel}).get_version();
      ADD_FAILURE() << "no failure";
    } catch (const StatusError& e) {
      EXPECT_EQ(c.code, e.code());
      EXPECT_EQ(e.details(), c.text);
    } catch (const vevez::CCException& e) {
      ADD_FAILURE() << "unmapped channel failure: " << e.what();
    } catch (const std::exception& e) {
      EXPECT_EQ(c.code, std::nullopt) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(c.text));
      EXPECT_THAT(e.what(), Not(HasSubstr(SECRET)));
    }
    EXPECT_THAT(capture.text(), Not(HasSubstr(SECRET)));
  }
}

// "127.0.0.1\0x" as a C string is 127.0.0.1: a literal whose address holds a
// control character connects nowhere and fails as a malformed port does.
TEST_F(ConnectFailureTest, AddressWithAControlCharacterConnectsNowhere) {
  using namespace std::string_literals;
  CcServer server(with_secret());
  server.on("version", testutil::reply_with({{"version", "9"}}));
  const std::string rest = "#" + std::to_string(server.port()) + "#" + SECRET;
  // Addresses holding NUL, tab, newline and DEL must each fail as std::invalid_argument with this
  // exact text, before any handshake is made.
  for (const std::string& address :
       {"127.0.0.1\0x"s, "127.0.0.1\t"s, "127.0.0.1\nx"s, "127.0.0.1\x7f"s}) {
    SCOPED_TRACE(::testing::PrintToString(address));
    std::string outcome;
    try {
      outcome = "version " + RadeDevor(RadeDevorCredentials{address + rest}).get_version().value();
    } catch (const StatusError& e) {
      outcome = "status " + e.details();
    } catch (const vevez::CCException& e) {
      outcome = std::string("channel failure ") + e.what();
    } catch (const std::invalid_argument& e) {
      outcome = e.what();
    } catch (const std::exception& e) {
      outcome = std::string("other failure ") + e.what();
    }
    EXPECT_EQ(outcome, "address holds a control character");
  }
  EXPECT_TRUE(server.handshakes().empty());
  // The same literal without the control character connects, giving the server its first and only
  // handshake.
  EXPECT_EQ(RadeDevor(RadeDevorCredentials{"127.0.0.1" + rest}).get_version(), "9");
  EXPECT_EQ(server.handshakes().size(), 1u);
}

// A stream that ends during the handshake writes a trace naming address and port, and the cause,
// but not the secret.
TEST_F(ConnectFailureTest, StreamEndedInHandshakeWritesAFailureTrace) {
  CcServerOptions options = with_secret();
  options.handshake = CcServerOptions::Handshake::kClose;
  CcServer server(options);
  testutil::StderrCapture capture;
  status_of([&] { facade_for(server).get_version(); });
  const std::string trace = capture.text();
  EXPECT_THAT(trace,
              HasSubstr("Traceback (connect to 127.0.0.1#" + std::to_string(server.port()) + ")"));
  EXPECT_THAT(trace, HasSubstr("EndOfStream: end of stream"));
  EXPECT_THAT(trace, Not(HasSubstr(SECRET)));
}

TEST(ShownChannelTest, LiteralSecretsAreCutAndOtherValuesShownAsText) {
  // The third #-part of a literal is cut off, and a name is shown as it stands.
  EXPECT_EQ(shown_channel(vevez::ChannelValue("10.0.0.1#953#c2VjcmV0")), "10.0.0.1#953");
  EXPECT_EQ(shown_channel(vevez::ChannelValue("vuzo")), "vuzo");
  // A non-text credential such as 2.5 is shown as its text, yet stays a non-text channel value.
  EXPECT_EQ(shown_channel(channel_value(RadeDevorCredentials{2.5})), "2.5");
  EXPECT_FALSE(channel_value(RadeDevorCredentials{2.5}).is_text());
  EXPECT_TRUE(channel_value(RadeDevorCredentials{"vuzo"}).is_text());
}

}  // namespace
}  // namespace radedevor
