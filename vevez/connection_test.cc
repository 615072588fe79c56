/*
 * Tests the client Connection against a CcServer that each test configures: how the handshake
 * settles encryption, the noncing and frame checks on incoming messages, how write rolls back on
 * an encoding failure, how channel texts are resolved, and how connects and name lookups end by
 * timeout or stop check. Most tests loop over a table of cases, build a fresh server for each one
 * and compare failure texts through expect_failure. The interposed getaddrinfo and LookupGate are
 * process-wide state. StalledLookups holds lookups of one name at that gate, so the lookup bound
 * and the stop checks can be timed without a real resolver.
 */
#include "vevez/connection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/ccserver.h"
#include "testing/full_listener.h"
#include "vevez/channelconf.h"
#include "vevez/exceptions.h"
#include "vevez/message.h"
#include "vevez/session.h"
#include "vevez/wire.h"

// Lookups of STALLED_NAME stall while the gate is shut, as with a resolver
// that never answers; every other name goes to the system resolver. The
// connection's lookups come here because the test binary's own getaddrinfo
// stands before the C library's.
namespace {

// The one name the interposed getaddrinfo holds at the gate; the tests pair it with port 53 to
// make a channel text.
constexpr char STALLED_NAME[] = "stalled.invalid";

// Shared by the interposed getaddrinfo, which runs on the pool's lookup threads, and
// StalledLookups on the test thread; `changed` signals both a change of `shut` and a change of
// `stalled`.
struct LookupGate {
  std::mutex lock;
  std::condition_variable changed;
  // While true, lookups of STALLED_NAME wait; when false, they fail at once with EAI_NONAME.
  bool shut = false;
  std::size_t stalled = 0;  // lookups held at the gate now
};

// The pointer is built on the first call, under the language's thread-safe static initialisation,
// so the pool threads and the test thread always get the same gate.
LookupGate& lookup_gate() {
  // Never destroyed: a lookup let go may still be leaving it at exit.
  static LookupGate* const gate = new LookupGate;
  return *gate;
}

}  // namespace

// Its parameters match the C library's declaration in <netdb.h>, so this definition agrees with
// that prototype and stands in for it.
extern "C" int getaddrinfo(const char* __restrict name, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict found) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // RTLD_NEXT finds the next getaddrinfo in the lookup order, the C library's; the static looks it
  // up only on the first call.
  static const auto system_lookup = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  // A null name goes to the system lookup as well, since strcmp must not be given a null pointer.
  if (name == nullptr || std::strcmp(name, STALLED_NAME) != 0) {
    return system_lookup(name, service, hints, found);
  }
  LookupGate& gate = lookup_gate();
  std::unique_lock<std::mutex> lock(gate.lock);
  // The count rises and is signalled before the wait, so await_stalled sees this lookup as held
  // even while the gate stays shut.
  ++gate.stalled;
  gate.changed.notify_all();
  // When the gate is already open, the predicate is true and the lookup passes without waiting.
  gate.changed.wait(lock, [&] { return !gate.shut; });
  --gate.stalled;
  // `found` is left untouched, so resolve_ipv4 records no address and throws "cannot resolve", and
  // no freeaddrinfo follows.
  return EAI_NONAME;
}

namespace vevez {
namespace {

using testutil::CcHandler;
using testutil::CcServer;
using testutil::CcServerOptions;

// Only `_data` is given; write() adds `_ctrl` after it, which is why such a request travels
// `_data` first.
Table request(const std::string& type) { return Table{{"_data", Table{{"type", type}}}}; }

// Connects to the server's loopback port with the default timeout and runs the handshake with the
// given secret and policy. Construction failures pass to the caller.
std::unique_ptr<Connection> open(const CcServer& server, std::optional<std::string> secret,
                                 EncryptionPolicy policy) {
  const int fd = open_tcp(make_addrport("127.0.0.1#" + std::to_string(server.port())));
  return std::make_unique<Connection>(fd, std::move(secret), policy);
}

// What a call is expected to throw: nothing when `text` is empty, else a
// failure whose what() equals `text`, or only starts with it when `prefix`.
void expect_failure(const std::function<void()>& call, const std::string& text,
                    const std::string& label, bool prefix = false) {
  // Any std::exception counts. A call that returns is a failure only when a failure text was
  // expected.
  try {
    call();
    EXPECT_EQ(text, "") << label << ": no failure";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // With `prefix`, only the first text.size() characters are compared, which leaves out the
    // random nonce that some texts end with.
    EXPECT_EQ(prefix ? what.substr(0, text.size()) : what, text) << label;
  }
}

// The first section after the signature.
std::string first_section(const Table& message) {
  // Walks the keys in the Table's iteration order, the order the tests use as the travelling
  // order.
  for (const auto& [key, value] : message) {
    if (key != "_auth") return key;
  }
  return "";
}

// Expects `_ctrl` to be present; the result is null when `key` is missing or is not binary.
const std::string* ctrl(const Table& message, std::string_view key) {
  return message.table("_ctrl")->binary(key);
}

// `grant` is the _encalg the server answers with ("" answers none), `grant_unoffered` makes it
// answer even when no _initenc came, and `offered` is whether the version request should carry
// _initenc. Trace of "no secret offers nothing": DESIRED with no secret becomes UNENCRYPTED, so
// nothing is offered and the server grants nothing. Trace of "required without secret": REQUIRED
// is kept, so both algorithms are offered and aes256 is granted.
TEST(ConnectionTest, HandshakeSettlesEncryption) {
  struct Case {
    std::string label;
    std::optional<std::string> secret;
    EncryptionPolicy policy;
    std::string grant;
    bool grant_unoffered;
    bool offered;
    std::string failure;
    bool encrypted;
    bool compressed;
  };
  const auto D = EncryptionPolicy::DESIRED;
  const auto R = EncryptionPolicy::REQUIRED;
  const Case cases[] = {
      {"no secret offers nothing", std::nullopt, D, "aes256z", false, false, "", false, false},
      {"granted though not offered", std::nullopt, D, "aes256", true, false,
       "bad noncing: encryption not requested but peer specified _encalg", false, false},
      {"secret, nothing granted", "s3", D, "", false, true, "", false, false},
      {"required, nothing granted", "s3", R, "", false, true,
       "not secure: encryption is required but not available", false, false},
      {"aes256z", "s3", D, "aes256z", false, true, "", true, true},
      {"aes256", "s3", R, "aes256", false, true, "", true, false},
      {"unknown algorithm", "s3", D, "des", false, true,
       "bad noncing: peer specified an invalid _encalg", false, false},
      {"required without secret", std::nullopt, R, "aes256", false, true, "", true, false},
  };
  for (const Case& c : cases) {
    CcServerOptions options;
    options.secret = c.secret;
    options.grant = c.grant;
    options.grant_unoffered = c.grant_unoffered;
    CcServer server(options);
    std::unique_ptr<Connection> conn;
    expect_failure([&] { conn = open(server, c.secret, c.policy); }, c.failure, c.label);

    // Exactly one version request reaches the server in every case, whether the handshake then
    // succeeds or fails.
    const std::vector<Table> handshakes = server.handshakes();
    ASSERT_EQ(handshakes.size(), 1u) << c.label;
    const Table& version = handshakes[0];
    EXPECT_EQ(first_section(version), "_ctrl") << c.label;
    EXPECT_EQ(*version.table("_data"), (Table{{"type", "version"}})) << c.label;
    const Table& vctrl = *version.table("_ctrl");
    // self_next_ starts at 1, so the version request is number 1.
    EXPECT_EQ(*vctrl.binary("_sseq"), "1") << c.label;
    // No reply has taught the client the peer's nonce yet, so peer_nonce_ is still 0.
    EXPECT_EQ(*vctrl.binary("_pnon"), "0") << c.label;
    if (c.offered) {
      ASSERT_NE(vctrl.list("_initenc"), nullptr) << c.label;
      EXPECT_EQ(*vctrl.list("_initenc"), (List{Value("aes256z"), Value("aes256")})) << c.label;
      // handshake() sets _initenc on the new `_ctrl` before write() adds the noncing fields, so
      // _initenc comes first.
      EXPECT_EQ(vctrl.begin()->first, "_initenc") << c.label;
    } else {
      EXPECT_FALSE(vctrl.contains("_initenc")) << c.label;
    }
    // A failed handshake leaves `conn` null, so there is no connection state to check.
    if (!conn) continue;
    EXPECT_EQ(conn->encrypted(), c.encrypted) << c.label;
    EXPECT_EQ(conn->compressed(), c.compressed) << c.label;
  }
}

// For each grant mode, one request is sent, the reply echoes the zone back, and the noncing fields
// that travelled are compared.
TEST(ConnectionTest, RequestsCarryNoncingAndReachTheServerInEveryMode) {
  for (const std::string grant : {"", "aes256", "aes256z"}) {
    CcServerOptions options;
    options.secret = "s3";
    options.grant = grant;
    CcServer server(options);
    server.on("zone.get", testutil::echo());
    auto conn = open(server, "s3", EncryptionPolicy::DESIRED);
    conn->write(Table{{"_data", Table{{"type", "zone.get"}, {"zone", "example.com"}}}}, nullptr);
    auto [reply, state] = conn->read();
    // write() stored a null state for the request, and check() hands back that same null state
    // with the reply.
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(*reply.table("_data")->binary("zone"), "example.com") << grant;
    EXPECT_EQ(reply.table("_ctrl")->contains("_enc"), !grant.empty()) << grant;
    // The version request was number 1, so this request is number 2.
    EXPECT_EQ(*ctrl(reply, "_rseq"), "2");
    // The server numbers its messages its own way; check() only requires that this number follows
    // on from the version reply's _sseq.
    EXPECT_EQ(*ctrl(reply, "_sseq"), "8");

    const std::vector<Table> received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const Table& sent = received[0];
    // A request given as `_data` alone travels `_data` first.
    EXPECT_EQ(first_section(sent), "_data");
    EXPECT_EQ(*ctrl(sent, "_sseq"), "2");
    // The client learned the server's nonce from the version reply's _snon and now returns it as
    // _pnon.
    EXPECT_EQ(*ctrl(sent, "_pnon"), *ctrl(reply, "_snon"));
    EXPECT_EQ(*ctrl(sent, "_snon"), std::to_string(conn->self_nonce()));
  }
}

// Each case edits the server's version reply. check() runs before the handshake's own test of
// _rseq, so "rseq 2" fails as not outstanding. "rseq 01" passes check() because it parses to 1,
// the number of the version request, but then fails the exact text comparison with "1". "+1" is
// read as 1, which differs from the random nonce. 9223372036854775808 is one past U63_MAX, so it
// is out of range.
TEST(ConnectionTest, HandshakeFailures) {
  using Edit = std::function<void(Table&)>;
  auto set_ctrl = [](std::string key, std::string value) -> Edit {
    return [=](Table& m) { m.table("_ctrl")->set(key, value); };
  };
  struct Case {
    std::string label;
    CcServerOptions::Handshake handshake;
    Edit edit;
    std::string failure;
    // The failure text only starts with `failure` (it names the random nonce).
    bool prefix = false;
  };
  const auto N = CcServerOptions::Handshake::kNormal;
  const Case cases[] = {
      {"server closes", CcServerOptions::Handshake::kClose, nullptr, "end of stream"},
      {"request first", CcServerOptions::Handshake::kRequestFirst, nullptr, "expected response"},
      {"event first", CcServerOptions::Handshake::kEventFirst, nullptr, "expected response"},
      {"rseq 01", N, set_ctrl("_rseq", "01"), "bad response"},
      {"rseq 2", N, set_ctrl("_rseq", "2"), "bad noncing: _rseq 2 is not outstanding"},
      {"pnon zero", N, set_ctrl("_pnon", "0"), "bad noncing: _pnon is zero"},
      {"pnon negative", N, set_ctrl("_pnon", "-5"),
       "bad noncing: _pnon is not a 63-bit unsigned integer"},
      {"pnon 2^63", N, set_ctrl("_pnon", "9223372036854775808"),
       "bad noncing: _pnon is not a 63-bit unsigned integer"},
      {"pnon text", N, set_ctrl("_pnon", "abc"), "bad noncing: _pnon not an integer"},
      {"pnon wrong", N, set_ctrl("_pnon", "+1"), "bad noncing: _pnon does not match (1 != ", true},
      {"snon missing", N, [](Table& m) { m.table("_ctrl")->erase("_snon"); },
       "bad noncing: no _snon in _ctrl"},
      {"sseq zero", N, set_ctrl("_sseq", "0"), "bad noncing: _sseq is zero"},
      {"sseq a table", N, [](Table& m) { m.table("_ctrl")->set("_sseq", Table{}); },
       "bad noncing: _sseq not an integer"},
      {"snon at the 63-bit maximum", N, set_ctrl("_snon", std::to_string(U63_MAX)), ""},
  };
  // The fields are checked in the order _pnon, _snon, _sseq, so each case fails on the field it
  // edits.
  for (const Case& c : cases) {
    CcServerOptions options;
    options.handshake = c.handshake;
    options.edit_version_reply = c.edit;
    CcServer server(options);
    expect_failure([&] { open(server, std::nullopt, EncryptionPolicy::DESIRED); }, c.failure,
                   c.label, c.prefix);
  }
}

// The silent server never replies, so the 100 ms handshake deadline throws Timeout from
// wait_ready.
TEST(ConnectionTest, SilentServerEndsTheHandshakeWithTimeout) {
  CcServerOptions options;
  options.handshake = CcServerOptions::Handshake::kSilent;
  CcServer server(options);
  const int fd = open_tcp(make_addrport("127.0.0.1#" + std::to_string(server.port())));
  try {
    Connection conn(fd, std::nullopt, EncryptionPolicy::DESIRED, std::chrono::milliseconds(100));
    FAIL() << "connected";
  } catch (const Timeout& e) {
    EXPECT_STREQ(e.what(), "timeout");
  }
  // The failed connection has closed its socket.
  const int rc = ::fcntl(fd, F_GETFD);
  const int error = errno;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(error, EBADF);
  // With 1 ms, either the connect or the silent handshake runs past its deadline; both end with
  // Timeout.
  EXPECT_THROW(connection::connect(ChannelValue(server.channel()), std::chrono::milliseconds(1)),
               Timeout);
}

// EndOfStream derives from std::runtime_error. If it were a CCException, the first catch clause
// would take it.
TEST(ConnectionTest, EndOfStreamDuringHandshakeIsOutsideTheFamily) {
  CcServerOptions options;
  options.handshake = CcServerOptions::Handshake::kClose;
  CcServer server(options);
  EXPECT_THROW(open(server, std::nullopt, EncryptionPolicy::DESIRED), EndOfStream);
  try {
    open(server, std::nullopt, EncryptionPolicy::DESIRED);
  } catch (const CCException&) {
    ADD_FAILURE() << "EndOfStream must not be a CCException";
  } catch (const EndOfStream&) {
  }
}

// Sends `bytes` one byte per send call.
CcHandler trickle(std::function<std::string(testutil::CcPeer&, const Table&)> make) {
  return [make](testutil::CcPeer& peer, const Table& request) {
    for (char c : make(peer, request)) peer.send_raw(std::string(1, c));
  };
}

// A stamped, unsigned reply to `request` whose frame is exactly `frame_size`
// bytes long after the length field.
std::string reply_frame_of_size(testutil::CcPeer& peer, const Table& request,
                                std::size_t frame_size) {
  // Builds the frame once with an empty pad to measure `bare`, the body length without the 4-byte
  // length field, then pads by the difference. `frame_size` must be at least `bare`.
  Table reply = reply_to(request);
  reply.table("_data")->set("pad", "");
  peer.stamp(reply);
  Table probe = reply;
  const std::size_t bare = to_wire(probe, std::nullopt).size() - 4;
  reply.table("_data")->set("pad", std::string(frame_size - bare, 'x'));
  return to_wire(reply, std::nullopt);
}

// `grant` selects an encrypted server; the handler answers the test's one request in its own way.
// "-007" is negative and non-zero, so it is out of range, and canonical_decimal shows it as "-7".
// "+09223372036854775808" overflows 63 bits and is shown as 9223372036854775808. A frame of
// exactly MAX_WIRE_SIZE passes, since read() rejects only lengths above it.
TEST(ConnectionTest, IncomingFrameAndNoncingChecks) {
  struct Case {
    std::string label;
    CcHandler handler;
    std::string failure;
    std::string grant = "";
    // The failure text only starts with `failure` (it names the random nonce).
    bool prefix = false;
  };
  const Case cases[] = {
      {"bad _sseq", testutil::bad_sseq(), "bad noncing: _sseq does not match (9 != 8)"},
      {"_snon changed after the handshake",
       [](testutil::CcPeer& peer, const Table& request) {
         peer.reply(request, Table{}, Table{},
                    [](Table& m) { m.table("_ctrl")->set("_snon", "1"); });
       },
       "bad noncing: _snon does not match (1 != ", "", true},
      {"unencrypted on encrypted", testutil::unencrypted_reply(),
       "bad noncing: got an unencrypted message on an encrypted connection", "aes256"},
      {"reply to nothing",
       [](testutil::CcPeer& peer, const Table& request) {
         peer.reply(request, Table{}, Table{{"_rseq", "42"}});
       },
       "bad noncing: _rseq 42 is not outstanding"},
      {"reply to a negative number",
       [](testutil::CcPeer& peer, const Table& request) {
         peer.reply(request, Table{}, Table{{"_rseq", "-007"}});
       },
       "bad noncing: _rseq -7 is not outstanding"},
      {"reply to a number beyond 63 bits",
       [](testutil::CcPeer& peer, const Table& request) {
         peer.reply(request, Table{}, Table{{"_rseq", "+09223372036854775808"}});
       },
       "bad noncing: _rseq 9223372036854775808 is not outstanding"},
      {"frame over the limit", testutil::too_big_frame(), "message too big"},
      {"frame at the limit",
       [](testutil::CcPeer& peer, const Table& request) {
         peer.send_raw(reply_frame_of_size(peer, request, MAX_WIRE_SIZE));
       },
       ""},
      {"one byte per receive", trickle([](testutil::CcPeer& peer, const Table& request) {
         return reply_frame_of_size(peer, request, 200);
       }),
       ""},
      {"stream ends inside the length",
       [](testutil::CcPeer& peer, const Table&) {
         peer.send_raw(std::string("\0\0\0", 3));
         peer.close();
       },
       "end of stream"},
      {"stream ends inside the body",
       [](testutil::CcPeer& peer, const Table& request) {
         peer.send_raw(reply_frame_of_size(peer, request, 100).substr(0, 50));
         peer.close();
       },
       "end of stream"},
  };
  for (const Case& c : cases) {
    CcServerOptions options;
    // The client gets a secret only when the server grants encryption; otherwise DESIRED without a
    // secret becomes UNENCRYPTED.
    options.secret = c.grant.empty() ? std::nullopt : std::optional<std::string>("k");
    options.grant = c.grant;
    CcServer server(options);
    server.on("zone.get", c.handler);
    auto conn = open(server, options.secret, EncryptionPolicy::DESIRED);
    conn->write(request("zone.get"), nullptr);
    expect_failure([&] { conn->read(); }, c.failure, c.label, c.prefix);
  }
}

// An event and a server request come before the reply. check() gives them null states, and the
// registered state comes back only with the reply, which also removes it from the outstanding
// requests.
TEST(ConnectionTest, EventsAndServerRequestsAreNotReplies) {
  CcServer server;
  server.on("zone.get", testutil::event_and_request_first(Table{{"zone", "a."}}));
  auto conn = open(server, std::nullopt, EncryptionPolicy::DESIRED);
  auto state = std::make_shared<RequestState>(true, true, false);
  conn->write(request("zone.get"), state);
  auto [event, s1] = conn->read();
  EXPECT_TRUE(is_event(event));
  EXPECT_EQ(s1, nullptr);
  auto [server_request, s2] = conn->read();
  EXPECT_TRUE(is_request(server_request));
  EXPECT_EQ(s2, nullptr);
  auto [reply, s3] = conn->read();
  EXPECT_EQ(s3, state);
  EXPECT_TRUE(conn->take_outstanding().empty());
}

// A 256-character key makes the encoder throw std::length_error. write() then removes the state
// and gives back sequence number 2, so the next request is sent as 2 again.
TEST(ConnectionTest, EncodingFailureGivesTheNumberBack) {
  CcServer server;
  server.on("zone.get", testutil::echo());
  auto conn = open(server, std::nullopt, EncryptionPolicy::DESIRED);
  auto state = std::make_shared<RequestState>(true, true, false);
  Table bad = request("zone.get");
  bad.table("_data")->set(std::string(256, 'k'), "v");
  EXPECT_THROW(conn->write(bad, state), std::length_error);
  EXPECT_TRUE(conn->take_outstanding().empty());

  conn->write(request("zone.get"), nullptr);
  conn->read();
  const std::vector<Table> received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(*ctrl(received[0], "_sseq"), "2");
}

// REQUIRED keeps the offer without a secret, and the server grants aes256, so every encoding fails
// with NeedSecret. The request is still outstanding, so its failure is rethrown. The reply was
// never registered, so write() returns silently.
TEST(ConnectionTest, EncodingFailureAfterTheCloseTookTheRequestIsSilent) {
  CcServerOptions options;
  options.grant = "aes256";
  CcServer server(options);
  // Encryption granted without a secret: nothing can be encoded.
  auto conn = open(server, std::nullopt, EncryptionPolicy::REQUIRED);
  auto state = std::make_shared<RequestState>(true, true, false);
  EXPECT_THROW(conn->write(request("zone.get"), state), NeedSecret);
  // A reply that cannot be encoded is dropped without a failure.
  Table reply{{"_ctrl", Table{{"_rpl", "1"}, {"_rseq", "3"}}}, {"_data", Table{{"type", "x"}}}};
  EXPECT_NO_THROW(conn->write(reply, nullptr));
}

// Covers a numeric IPv4 address, the unspecified IPv4 address, a name that goes through the
// resolver, and IPv6 loopback, unspecified and scoped forms. Each one completes the handshake
// unencrypted.
TEST(ConnectionTest, ConnectResolvesChannelTexts) {
  CcServer v4;
  CcServerOptions six;
  six.ipv6 = true;
  CcServer v6(six);
  const std::string p4 = std::to_string(v4.port());
  const std::string p6 = std::to_string(v6.port());
  for (const std::string& where : {"127.0.0.1#" + p4, "0.0.0.0#" + p4, "localhost#" + p4,
                                   "::1#" + p6, "::#" + p6, "::1%1#" + p6 + "#*"}) {
    auto conn = connection::connect(ChannelValue(where));
    EXPECT_FALSE(conn->encrypted()) << where;
  }
}

// The configuration file defines two channels on the same port. The environment points at it, and
// the cache is reset before and after so that no other test sees it. "strict" asks for
// encrypt-only, so the policy is REQUIRED and the grant-nothing server fails the handshake.
// "loose" stays DESIRED and connects unencrypted.
TEST(ConnectionTest, EncryptOnlyChannelFromConfiguration) {
  CcServerOptions options;
  options.secret = "k";
  options.grant = "";
  CcServer server(options);
  const auto dir =
      std::filesystem::temp_directory_path() / ("cc-conn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto conf = dir / "channel.conf";
  std::ofstream(conf) << "strict " << server.port() << " k encrypt-only=yes\n"
                      << "loose " << server.port() << " k encrypt-only=\n";
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("ZID_ARUDOZO_ZIRE", conf.c_str(), 1);
  reset_channelconf_cache_for_testing();
  expect_failure([] { connection::connect(ChannelValue("strict")); },
                 "not secure: encryption is required but not available", "strict");
  EXPECT_FALSE(connection::connect(ChannelValue("loose"))->encrypted());
  reset_channelconf_cache_for_testing();
  std::filesystem::remove_all(dir);
}

// The loopback port is bound, never listened on, and then closed, so a connect to it is refused.
TEST(ConnectionTest, RefusedConnectStaysRecognisable) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);  // bound, never listened on, now free: connecting is refused
  const std::string where = "127.0.0.1#" + std::to_string(ntohs(addr.sin_port));
  // Neither a stop check nor a time-out changes how a refusal ends.
  const StopCheck never = [] {};
  // Whether ::connect fails at once or the failure is read later through SO_ERROR, connect_by
  // labels it "connect", so both stop variants give the same code and text.
  for (const StopCheck& stop : {StopCheck(nullptr), never}) {
    try {
      connection::connect(ChannelValue(where), std::chrono::seconds(5), stop);
      FAIL() << "connected";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::error_code(ECONNREFUSED, std::system_category()));
      EXPECT_STREQ(e.what(), "connect: Connection refused");
    }
  }
}

// A stop check is passed so the socket takes the polling connect path; open_tcp must clear
// O_NONBLOCK afterwards in either case.
TEST(ConnectionTest, OpenedSocketBlocks) {
  // The session's reader and writer block on the socket that open_tcp connected.
  CcServer server;
  const int fd = open_tcp(make_addrport("127.0.0.1#" + std::to_string(server.port())),
                          std::chrono::seconds(5), [] {});
  const int flags = ::fcntl(fd, F_GETFL);
  ::close(fd);
  ASSERT_GE(flags, 0);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
}

// Shuts the lookup gate for its life; lets every held lookup go at its end.
class StalledLookups {
 public:
  // The gate is shut for the life of the object; the destructor opens it, so every held lookup
  // returns and its pool thread ends.
  StalledLookups() { set_shut(true); }
  ~StalledLookups() { set_shut(false); }
  StalledLookups(const StalledLookups&) = delete;
  StalledLookups& operator=(const StalledLookups&) = delete;

  // Whether `count` lookups are held at the gate within a few seconds.
  bool await_stalled(std::size_t count) {
    LookupGate& gate = lookup_gate();
    std::unique_lock<std::mutex> lock(gate.lock);
    // wait_for with a predicate returns the predicate's last value, so the result is false when
    // fewer than `count` lookups are held after 5 s.
    return gate.changed.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return gate.stalled >= count; });
  }

 private:
  static void set_shut(bool shut) {
    LookupGate& gate = lookup_gate();
    {
      std::lock_guard<std::mutex> lock(gate.lock);
      gate.shut = shut;
    }
    gate.changed.notify_all();
  }
};

// The stop check's own failure, as a caller's check throws it.
struct Stopped : std::runtime_error {
  Stopped() : std::runtime_error("stopped") {}
};

// A stop check that throws Stopped once `after` has passed.
StopCheck stop_after(std::chrono::milliseconds after) {
  // The time is captured when stop_after is called, not when the check first runs.
  return [at = std::chrono::steady_clock::now() + after] {
    if (std::chrono::steady_clock::now() >= at) throw Stopped();
  };
}

// The sockets the process holds now.
int open_sockets() {
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

// The full listener leaves connects pending, and the stalled name leaves lookups pending. Either
// wait ends at the stop check's first failing run or at the timeout.
TEST(ConnectionTest, UnansweredConnectEndsWithTheCallersStopOrTheTimeout) {
  using std::chrono::milliseconds;
  testutil::FullListener listener;
  ASSERT_TRUE(listener.full()) << "no connect to the full listener stayed pending";
  StalledLookups stalled;
  const std::string stalled_name = std::string(STALLED_NAME) + "#53";
  struct Case {
    std::string label;
    std::string where;
    // Each case needs both the timeout and the stop time to be set; the smaller of the two decides
    // how the call ends.
    milliseconds timeout;
    std::optional<milliseconds> stop_after;  // no stop check without one
    bool stopped;                            // ends with the check's failure, else with Timeout
    milliseconds ends_after;
  };
  // "timed out while checking" gives a check that never fires within the test, so waits run in
  // STOP_POLL slices but still end by Timeout at 300 ms.
  const Case cases[] = {
      {"connect, stopped", listener.where(), DEFAULT_TIMEOUT, milliseconds(100), true,
       milliseconds(100)},
      {"connect, timed out", listener.where(), milliseconds(300), std::nullopt, false,
       milliseconds(300)},
      {"connect, timed out while checking", listener.where(), milliseconds(300), DEFAULT_TIMEOUT,
       false, milliseconds(300)},
      {"lookup, stopped", stalled_name, DEFAULT_TIMEOUT, milliseconds(100), true,
       milliseconds(100)},
      {"lookup, timed out", stalled_name, milliseconds(300), std::nullopt, false,
       milliseconds(300)},
  };
  for (const Case& c : cases) {
    const int sockets = open_sockets();
    const StopCheck stop = c.stop_after ? stop_after(*c.stop_after) : nullptr;
    const auto start = std::chrono::steady_clock::now();
    bool stopped = false;
    try {
      connection::connect(ChannelValue(c.where), c.timeout, stop);
      ADD_FAILURE() << c.label << ": connected";
    } catch (const Stopped&) {
      stopped = true;
    } catch (const Timeout& e) {
      EXPECT_STREQ(e.what(), "timeout") << c.label;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(stopped, c.stopped) << c.label;
    EXPECT_GE(took, c.ends_after) << c.label;
    // The check runs every STOP_POLL; the rest is a loaded machine's slack.
    EXPECT_LT(took, c.ends_after + STOP_POLL + milliseconds(150)) << c.label;
    // open_tcp closes its socket on failure. The lookup cases fail before any socket is opened.
    EXPECT_EQ(open_sockets(), sockets) << c.label << ": the socket stays open";
  }
}

// MAX_NAME_LOOKUPS callers each leave a stalled lookup behind when their 200 ms ends, so `running`
// reaches the bound. A name the system resolves at once then waits in await_lookups and times out.
// Once the gate opens, the lookups end, `running` drops, and lookups proceed.
TEST(ConnectionTest, StalledLookupsAreBoundedAndLaterOnesWaitForThem) {
  CcServer server;
  const std::string local = "localhost#" + std::to_string(server.port());
  {
    StalledLookups stalled;
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < MAX_NAME_LOOKUPS; ++i) {
      callers.emplace_back([] {
        const std::string where = std::string(STALLED_NAME) + "#53";
        // The stalled lookup never answers, so each caller leaves the wait by Timeout while its
        // lookup keeps running.
        EXPECT_THROW(connection::connect(ChannelValue(where), std::chrono::milliseconds(200)),
                     Timeout);
      });
    }
    for (std::thread& caller : callers) caller.join();
    // Every caller has left; their lookups go on, up to the bound.
    ASSERT_TRUE(stalled.await_stalled(MAX_NAME_LOOKUPS));
    // A name the system resolves at once now waits for a lookup to end.
    EXPECT_THROW(connection::connect(ChannelValue(local), std::chrono::milliseconds(200)), Timeout);
  }
  // Once the stalled lookups end, lookups run again.
  EXPECT_FALSE(connection::connect(ChannelValue(local), std::chrono::seconds(5))->encrypted());
}

}  // namespace
}  // namespace vevez
