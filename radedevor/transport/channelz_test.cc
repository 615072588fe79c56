/*
 * Checks the channelz parsers on text shaped as the library renders it, with no live library
 * involved. The cases are a full accepted-connection record, one that has no counters, inputs that
 * must be refused, counters that are not numbers, and pages of servers and of socket references.
 */
#include "radedevor/transport/channelz.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace radedevor {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// As the library renders an accepted connection: counters as strings, a
// counter that is zero left out, addresses in base64.
constexpr char kAccepted[] =
    R"({"socket":{"data":{"lastRemoteStreamCreatedTimestamp":"2026-12-15T17:45:01.633472310Z",)"
    R"("streamsStarted":"7","streamsSucceeded":"3","streamsFailed":"2","messagesReceived":"4"},)"
    R"("local":{"tcpip_address":{"ip_address":"fwAAAQ==","port":41393}},)"
    R"("ref":{"name":"chttp2 ipv4:127.0.0.2:34438","socketId":"5"},)"
    R"("remote":{"tcpip_address":{"ip_address":"fwAAAg==","port":34438}}}})";

TEST(Channelz, AnAcceptedConnectionIsReadWithItsEndsAndCounts) {
  const std::optional<ChannelzSocket> socket = parse_channelz_socket(kAccepted);
  ASSERT_TRUE(socket);
  // The local end comes first, then the remote, each written as an address with its port.
  EXPECT_EQ(socket->endpoints, "127.0.0.1:41393 127.0.0.2:34438");
  EXPECT_EQ(socket->local_port, 41393);
  EXPECT_EQ(socket->counts.started, 7u);
  EXPECT_EQ(socket->counts.succeeded, 3u);
  EXPECT_EQ(socket->counts.failed, 2u);
  EXPECT_EQ(socket->counts.messages, 4u);
  // The two derived values are checked as StreamCounts computes them from the four counters above.
  EXPECT_EQ(socket->counts.unreleased(), 2u);
  EXPECT_EQ(socket->counts.without_request(), 3u);
}

TEST(Channelz, CountersLeftOutAreZero) {
  const std::optional<ChannelzSocket> socket = parse_channelz_socket(
      R"({"socket":{"local":{"tcpip_address":{"ip_address":"AAAAAAAAAAAAAAAAAAAAAQ==","port":1}},)"
      R"("remote":{"tcpip_address":{"ip_address":"IAENuAAAAAAAAAAAAAAAAQ==","port":2}}}})");
  ASSERT_TRUE(socket);
  // IPv6 ends are written with the address in brackets.
  EXPECT_EQ(socket->endpoints, "[::1]:1 [2001:db8::1]:2");
  // With no "data" object at all, every counter stays zero, and so do the derived values.
  EXPECT_EQ(socket->counts.started, 0u);
  EXPECT_EQ(socket->counts.unreleased(), 0u);
  EXPECT_EQ(socket->counts.without_request(), 0u);
}

TEST(Channelz, WhatIsNoRecordOfAnAcceptedConnectionIsRefused) {
  // Each case fails a different check: text that is not JSON or not an object, a "socket" that is
  // not an object, a missing remote end, an end that has no tcpip_address, a port above 65535, and
  // an address that is not base64.
  const char* cases[] = {
      "",
      "[]",
      "not json",
      R"({"socket":[]})",
      // A listening socket: no remote end.
      R"({"socket":{"local":{"tcpip_address":{"ip_address":"AAAAAAAAAAAAAAAAAAAAAA==","port":0}}}})",
      // An in-process connection has no TCP address.
      R"({"socket":{"local":{"other_address":{"name":"x"}},"remote":{"other_address":{}}}})",
      R"({"socket":{"local":{"tcpip_address":{"ip_address":"fwAA","port":1}},)"
      R"("remote":{"tcpip_address":{"ip_address":"fwAAAQ==","port":2}}}})",
      R"({"socket":{"local":{"tcpip_address":{"ip_address":"fwAAAQ==","port":70000}},)"
      R"("remote":{"tcpip_address":{"ip_address":"fwAAAQ==","port":2}}}})",
      R"({"socket":{"local":{"tcpip_address":{"ip_address":"!!","port":1}},)"
      R"("remote":{"tcpip_address":{"ip_address":"fwAAAQ==","port":2}}}})",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(parse_channelz_socket(json));
  }
}

TEST(Channelz, CountsThatAreNoNumbersAreZero) {
  const std::optional<ChannelzSocket> socket = parse_channelz_socket(
      R"({"socket":{"data":{"streamsStarted":"-3","streamsSucceeded":"x","streamsFailed":[],)"
      R"("messagesReceived":"99999999999999999999999"},)"
      R"("local":{"tcpip_address":{"ip_address":"fwAAAQ==","port":1}},)"
      R"("remote":{"tcpip_address":{"ip_address":"fwAAAQ==","port":2}}}})");
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->counts.started, 0u);
  EXPECT_EQ(socket->counts.succeeded, 0u);
  EXPECT_EQ(socket->counts.failed, 0u);
  EXPECT_EQ(socket->counts.messages, 0u);
}

TEST(Channelz, ListingsGiveTheirIdsAndWhetherTheyEnd) {
  const ChannelzPage servers = parse_channelz_servers(
      R"({"end":true,"server":[{"data":{"callsStarted":"3"},"ref":{"serverId":"1"}},)"
      R"({"ref":{"serverId":"12"}},{"ref":{"serverId":"x"}},7]})");
  // The "x" id is not a number and the bare 7 is not an object, so only 1 and 12 remain. "data"
  // beside "ref" is ignored.
  EXPECT_THAT(servers.ids, ElementsAre(1, 12));
  EXPECT_TRUE(servers.end);

  const ChannelzPage sockets = parse_channelz_sockets(
      R"({"socketRef":[{"name":"chttp2 ipv4:127.0.0.1:34438","socketId":"5"},)"
      R"({"socketId":"9"}]})");
  // A socket reference carries "socketId" directly, with no nested "ref".
  EXPECT_THAT(sockets.ids, ElementsAre(5, 9));
  // A listing without "end" has more pages: the library writes it only
  // on the last.
  EXPECT_FALSE(sockets.end);

  // Text that does not parse gives no ids, and its `end` stays at the default of true.
  EXPECT_THAT(parse_channelz_sockets("garbage").ids, IsEmpty());
}

}  // namespace
}  // namespace radedevor
