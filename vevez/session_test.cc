#include "vevez/session.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "gtest/gtest.h"
#include "testing/ccserver.h"
#include "vevez/addrport.h"
#include "vevez/exceptions.h"

namespace vevez {
namespace {

using std::chrono::milliseconds;
using testutil::CcServer;
using testutil::CcServerOptions;

// Long enough never to pass in a healthy run; a request that waits this
// long has been forgotten by the session.
constexpr milliseconds LONG_WAIT = std::chrono::seconds(60);

std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(SessionTest, TellInEveryEncryptionMode) {
  for (const std::string grant : {"", "aes256", "aes256z"}) {
    CcServerOptions options;
    options.secret = "k3y";
    options.grant = grant;
    CcServer server(options);
    server.on("zone.get", testutil::echo());
    {
      SessionScope session = session::connect(server.channel());
      EXPECT_EQ(session->connection().encrypted(), !grant.empty());
      const Table reply = session->tell(Table{{"type", "zone.get"}, {"zone", "example.com"}});
      EXPECT_EQ(reply, (Table{{"type", "zone.get"}, {"zone", "example.com"}})) << grant;
      // A whole message gets the whole reply.
      const Table whole =
          session->ask_message(Table{{"_data", Table{{"type", "zone.get"}}}})->get_response();
      EXPECT_EQ(*whole.table("_ctrl")->binary("_rseq"), "3") << grant;
    }
    ASSERT_EQ(server.received().size(), 2u);
  }
}

TEST(SessionTest, RunsThreeNamedThreadsThatEndWithTheClose) {
  CcServer server;
  const std::set<std::string> ours = {"cc-closer", "cc-reader", "cc-writer"};
  auto count_ours = [&] {
    int n = 0;
    for (const auto& name : thread_names()) n += static_cast<int>(ours.count(name));
    return n;
  };
  std::shared_ptr<Session> kept;
  {
    SessionScope session = session::connect(server.channel());
    EXPECT_EQ(count_ours(), 3);
    kept = session.get();
  }
  EXPECT_TRUE(kept->closed());
  // The closer ends right after marking the close finished.
  for (int i = 0; i < 500 && count_ours() != 0; ++i) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_EQ(count_ours(), 0);
}

TEST(SessionTest, ReplyOutcomes) {
  struct Case {
    std::string label;
    testutil::CcHandler handler;
    std::string failure;  // empty: the reply comes back
  };
  const Case cases[] = {
      {"error reply", testutil::reply_error("not found"), "not found"},
      {"empty error", testutil::reply_error(""), "unknown error"},
      {"_seq on a plain request, with err",
       testutil::reply_with_ctrl(Table{{"err", "exists"}}, Table{{"_seq", "q"}}),
       "unexpected sequence"},
      {"server talks first", testutil::event_and_request_first(Table{{"zone", "a."}}), ""},
      {"stream closed", testutil::close_stream(), "session closing"},
      {"bad _sseq", testutil::bad_sseq(), "session closing"},
      {"frame over the limit", testutil::too_big_frame(), "session closing"},
  };
  for (const Case& c : cases) {
    CcServer server;
    server.on("zone.get", c.handler);
    SessionScope session = session::connect(server.channel());
    try {
      const Table reply = session->tell(Table{{"type", "zone.get"}}, LONG_WAIT);
      EXPECT_EQ(c.failure, "") << c.label;
      EXPECT_EQ(*reply.binary("zone"), "a.") << c.label;
    } catch (const CCException& e) {
      EXPECT_EQ(e.what(), c.failure) << c.label;
    }
  }
}

TEST(SessionTest, UnencryptedReplyOnEncryptedSessionClosesIt) {
  CcServerOptions options;
  options.secret = "k";
  options.grant = "aes256";
  CcServer server(options);
  server.on("zone.get", testutil::unencrypted_reply());
  SessionScope session = session::connect(server.channel());
  EXPECT_THROW(session->tell(Table{{"type", "zone.get"}}, LONG_WAIT), Closing);
  EXPECT_TRUE(session->close(LONG_WAIT));
  EXPECT_THROW(session->ask(Table{{"type", "zone.get"}}), Closing);
}

TEST(SessionTest, ServerRequestIsAnsweredWithUnknownRequest) {
  CcServer server;
  server.on("zone.get", testutil::event_and_request_first(Table{{"zone", "a."}}));
  {
    SessionScope session = session::connect(server.channel());
    session->tell(Table{{"type", "zone.get"}}, LONG_WAIT);
    ASSERT_TRUE(server.wait_received(2));
  }
  const std::vector<Table> received = server.received();
  const Table& answer = received[1];
  EXPECT_EQ(*answer.table("_data"), (Table{{"type", "status"}, {"err", "unknown request"}}));
  const Table& ctrl = *answer.table("_ctrl");
  EXPECT_TRUE(ctrl.contains("_rpl"));
  // The server's request was its second message after the first, 7: an event, then 9.
  EXPECT_EQ(*ctrl.binary("_rseq"), "9");
  EXPECT_EQ(*ctrl.binary("_sseq"), "3");
}

TEST(SessionTest, CloseFailsEveryWaitingRequestAtOnce) {
  CcServer server;
  server.on("zone.get", testutil::no_reply());
  SessionScope session = session::connect(server.channel());
  std::vector<std::shared_ptr<RequestState>> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(session->ask(Table{{"type", "zone.get"}}));
  ASSERT_TRUE(server.wait_received(4));
  EXPECT_TRUE(session->close(LONG_WAIT));
  for (auto& state : waiting) EXPECT_THROW(state->get_response(LONG_WAIT), Closing);
  // A second close returns at once; a later request fails at once.
  EXPECT_TRUE(session->close(milliseconds(0)));
  EXPECT_THROW(session->ask(Table{{"type", "zone.get"}}), Closing);
}

TEST(SessionTest, ServerClosingWakesEveryWaitingCaller) {
  CcServer server;
  server.on("zone.get", testutil::no_reply());
  server.on("bye", testutil::close_stream());
  SessionScope session = session::connect(server.channel());
  std::vector<std::shared_ptr<RequestState>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(session->ask(Table{{"type", "zone.get"}}));
  waiting.push_back(session->ask(Table{{"type", "bye"}}));
  for (auto& state : waiting) EXPECT_THROW(state->get_response(LONG_WAIT), Closing);
}

TEST(SessionTest, TimeoutEndsOnlyTheWait) {
  CcServer server;
  server.on("zone.get", testutil::no_reply());
  server.on("version", testutil::reply_with(Table{{"version", "9"}}));
  SessionScope session = session::connect(server.channel());
  auto state = session->ask(Table{{"type", "zone.get"}});
  EXPECT_THROW(state->get_response(milliseconds(20)), Timeout);
  // The session stays open and the request stays registered until the close.
  EXPECT_EQ(*session->tell(Table{{"type", "version"}}, LONG_WAIT).binary("version"), "9");
  EXPECT_TRUE(session->close(LONG_WAIT));
  EXPECT_THROW(state->get_response(milliseconds(0)), Closing);
}

TEST(SessionTest, EncodingFailureFailsOnlyItsCaller) {
  CcServer server;
  server.on("zone.get", testutil::echo());
  SessionScope session = session::connect(server.channel());
  Table bad{{"type", "zone.get"}, {std::string(256, 'k'), "v"}};
  EXPECT_THROW(session->tell(bad, LONG_WAIT), std::length_error);
  const Table reply = session->tell(Table{{"type", "zone.get"}, {"n", 1}}, LONG_WAIT);
  EXPECT_EQ(*reply.binary("n"), "1");
  // The failed request gave its number back.
  ASSERT_TRUE(server.wait_received(1));
  EXPECT_EQ(*server.received()[0].table("_ctrl")->binary("_sseq"), "2");
}

TEST(SessionTest, EncryptionWithoutASecretFailsEachRequestWithNeedSecret) {
  CcServerOptions options;
  options.grant = "aes256";
  CcServer server(options);
  const int fd = open_tcp(make_addrport("127.0.0.1#" + std::to_string(server.port())));
  SessionScope session(
      Session::start(std::make_unique<Connection>(fd, std::nullopt, EncryptionPolicy::REQUIRED)));
  for (int i = 0; i < 2; ++i) {
    try {
      session->tell(Table{{"type", "zone.get"}}, LONG_WAIT);
      ADD_FAILURE() << "a reply";
    } catch (const NeedSecret& e) {
      EXPECT_STREQ(e.what(), "cannot encrypt without a secret");
    }
  }
  EXPECT_TRUE(session->close(LONG_WAIT));
}

// The failure crosses from the thread that ends the request as a value: a
// caller waiting on another thread and a later caller each get an exception
// of the failure's own type and text.
TEST(SessionTest, RequestFailureIsRaisedAsItsKindOnEveryWaitingThread) {
  using Kind = RequestFailure::Kind;
  // The failure is built in the loop: GCC 12's optimiser takes the optional
  // detail in a table of RequestFailure for maybe uninitialized.
  struct Case {
    Kind kind;
    const char* detail;  // none when null
    std::type_index type;
    std::string text;
  };
  const Case cases[] = {
      {Kind::CLOSING, nullptr, typeid(Closing), "session closing"},
      {Kind::QUEUE_FULL, nullptr, typeid(MessageTooBig), "message too big: send queue full"},
      {Kind::NEED_SECRET, nullptr, typeid(NeedSecret), "cannot encrypt without a secret"},
      {Kind::NEED_SECRET, "no key for k", typeid(NeedSecret),
       "cannot encrypt without a secret: no key for k"},
      {Kind::TOO_LONG, "command channel key longer than 255 bytes: kkk", typeid(std::length_error),
       "command channel key longer than 255 bytes: kkk"},
      {Kind::ENCODER_FAILED, "command channel codec: library call failed: EVP_EncryptUpdate",
       typeid(std::runtime_error), "command channel codec: library call failed: EVP_EncryptUpdate"},
      {Kind::ENCODER_FAILED, "std::bad_alloc", typeid(std::runtime_error), "std::bad_alloc"},
  };
  struct Raised {
    std::type_index type = typeid(void);
    std::string text;
  };
  auto wait_for = [](RequestState& state) {
    Raised raised;
    try {
      state.get_response(LONG_WAIT);
    } catch (const std::exception& e) {
      raised = {typeid(e), e.what()};
    }
    return raised;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RequestState state(/*return_data=*/true, /*raise_error=*/true, /*sequence_ok=*/false);
    Raised waiting;
    std::thread waiter([&] { waiting = wait_for(state); });
    state.return_failure({c.kind, c.detail ? std::optional<std::string>(c.detail) : std::nullopt});
    waiter.join();
    const Raised later = wait_for(state);
    for (const Raised& raised : {waiting, later}) {
      EXPECT_EQ(raised.type, c.type);
      EXPECT_EQ(raised.text, c.text);
    }
  }
}

// A late failure (the close's, say) must not replace a reply already
// delivered, nor a reply a failure; readers after the first see the same.
TEST(SessionTest, RequestKeepsItsFirstOutcome) {
  const Table reply{{"_ctrl", Table{}}, {"_data", Table{{"version", "9"}}}};
  const RequestFailure closing{RequestFailure::Kind::CLOSING, std::nullopt};
  {
    RequestState state(/*return_data=*/true, /*raise_error=*/true, /*sequence_ok=*/false);
    state.return_response(reply);
    state.return_failure(closing);
    EXPECT_EQ(state.get_response(LONG_WAIT), (Table{{"version", "9"}}));
    EXPECT_EQ(state.get_response(LONG_WAIT), (Table{{"version", "9"}}));
    EXPECT_EQ(state.take_response(LONG_WAIT), (Table{{"version", "9"}}));
  }
  {
    RequestState state(/*return_data=*/false, /*raise_error=*/true, /*sequence_ok=*/false);
    state.return_failure(closing);
    state.return_response(reply);
    EXPECT_THROW(state.get_response(LONG_WAIT), Closing);
    EXPECT_THROW(state.take_response(LONG_WAIT), Closing);
  }
}

TEST(SessionTest, ManyConcurrentCallersEachGetTheirOwnReply) {
  CcServer server;
  server.on("zone.get", testutil::echo());
  SessionScope session = session::connect(server.channel());
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string tag = std::to_string(t) + "/" + std::to_string(i);
        const Table reply = session->tell(Table{{"type", "zone.get"}, {"tag", tag}}, LONG_WAIT);
        if (*reply.binary("tag") == tag) ++right;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(right.load(), 100);
}

TEST(SessionTest, ConnectFailureLeavesNoSession) {
  CcServerOptions options;
  options.handshake = CcServerOptions::Handshake::kClose;
  CcServer server(options);
  EXPECT_THROW(session::connect(server.channel()), EndOfStream);
  for (const auto& name : thread_names()) EXPECT_NE(name.substr(0, 3), "cc-") << name;
}

TEST(SessionTest, DataMembersNamedLikeSectionsTravelInsideData) {
  CcServer server;
  server.on("zone.get", testutil::echo());
  const Table data{{"type", "zone.get"},
                   {"_data", Table{{"type", "zone.delete"}, {"name", "victim.example."}}},
                   {"_ctrl", Table{{"_seq", "q1"}, {"_rpl", "1"}}},
                   {"_auth", Table{{"hmd5", "x"}}}};
  SessionScope session = session::connect(server.channel());
  EXPECT_EQ(session->tell(data, LONG_WAIT), data);
  ASSERT_TRUE(server.wait_received(1));
  const Table sent = server.received()[0];
  EXPECT_EQ(*sent.table("_data"), data);
  EXPECT_FALSE(sent.table("_ctrl")->contains("_seq"));
}

// A stop check that fails its wait on its `fail_at`-th run.
struct Stopped {};
struct CountingStop {
  int fail_at;
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  void operator()() const {
    if (++*runs == fail_at) throw Stopped();
  }
};

TEST(SessionTest, StopCheckEndsOnlyTheWait) {
  CcServer server;
  server.on("zone.get", testutil::no_reply());
  server.on("version", testutil::reply_with(Table{{"version", "9"}}));
  SessionScope session = session::connect(server.channel());
  // A check that lets the wait go on does not disturb the reply.
  const CountingStop patient{0};
  EXPECT_EQ(
      *session->tell(Table{{"type", "version"}}, LONG_WAIT, true, false, patient).binary("version"),
      "9");
  EXPECT_GE(patient.runs->load(), 1);
  // Run as the wait begins, then at every poll until it throws.
  const CountingStop stop{3};
  auto state = session->ask(Table{{"type", "zone.get"}});
  EXPECT_THROW(state->get_response(LONG_WAIT, stop), Stopped);
  EXPECT_EQ(stop.runs->load(), 3);
  EXPECT_TRUE(session->close(LONG_WAIT));
  EXPECT_THROW(state->get_response(milliseconds(0)), Closing);
}

TEST(SessionTest, ServerFloodingRequestsWithoutReadingEndsTheSession) {
  struct Case {
    std::string label;
    std::size_t count;
    std::size_t type_size;
  };
  // Either way the bound plus megabytes more than the socket buffers hold:
  // small answers reach the count bound first, large ones the byte bound.
  const Case cases[] = {
      {"many small answers", 3 * MAX_QUEUED_MESSAGES, 4 * 1024},
      {"few large answers", 3 * MAX_QUEUED_BYTES / 2 / (128 * 1024), 128 * 1024},
  };
  for (const Case& c : cases) {
    CcServer server;
    server.on("zone.get", testutil::no_reply());
    // The stream ends after the flood, so a session that took it all fails
    // at once rather than after the wait for a reply that never comes.
    server.on("flood", [flood = testutil::flood_requests(c.count, c.type_size)](
                           testutil::CcPeer& peer, const Table& request) {
      flood(peer, request);
      peer.close();
    });
    SessionScope session = session::connect(server.channel());
    const std::vector<std::shared_ptr<RequestState>> waiting = {
        session->ask(Table{{"type", "zone.get"}}), session->ask(Table{{"type", "flood"}})};
    for (const auto& state : waiting) {
      try {
        // The session's own wait: the flood is tens of MB through sanitizers.
        state->get_response();
        ADD_FAILURE() << c.label << ": a reply";
      } catch (const MessageTooBig& e) {
        EXPECT_STREQ(e.what(), "message too big: send queue full") << c.label;
      }
    }
    EXPECT_TRUE(session->close(LONG_WAIT)) << c.label;
    EXPECT_THROW(session->ask(Table{{"type", "zone.get"}}), Closing) << c.label;
  }
}

}  // namespace
}  // namespace vevez
