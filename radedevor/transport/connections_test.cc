#include "radedevor/transport/connections.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radedevor/transport/endpoints.h"

#include "testing/eventually.h"
#include "testing/loopback.h"

namespace radedevor {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testutil::TcpPair;

// Takes the watch's events until `connections` holds `size`, for at most
// ten seconds.
bool reaped_to(Connections& connections, std::size_t size) {
  return testutil::eventually([&] {
    pollfd watch{connections.watch_fd(), POLLIN, 0};
    ::poll(&watch, 1, 10);
    connections.handle_events();
    return connections.size() == size;
  });
}

bool carries_data(const TcpPair& pair) {
  char byte = 0;
  return ::send(pair.server, "x", 1, MSG_NOSIGNAL) == 1 && ::recv(pair.client, &byte, 1, 0) == 1;
}

TEST(Connections, ShutDownEndsTheNewestOfASourceOrAllOfIt) {
  Connections connections;
  TcpPair older, newer, newest, other;
  for (TcpPair* pair : {&older, &newer, &newest}) {
    ASSERT_TRUE(connections.add(pair->server, "192.0.2.1", INT_MAX));
  }
  ASSERT_TRUE(connections.add(other.server, "192.0.2.2", INT_MAX));
  EXPECT_EQ(connections.largest_source(), std::make_pair(std::string("192.0.2.1"), 3ul));

  EXPECT_TRUE(connections.shut_down_newest("192.0.2.1"));
  EXPECT_TRUE(testutil::closed_within(newest.client));
  EXPECT_TRUE(carries_data(older));
  EXPECT_EQ(connections.count_from("192.0.2.1"), 2u);

  EXPECT_EQ(connections.shut_down_all("192.0.2.1"), 2u);
  EXPECT_TRUE(testutil::closed_within(older.client));
  EXPECT_TRUE(testutil::closed_within(newer.client));
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_TRUE(carries_data(other));
  EXPECT_FALSE(connections.shut_down_newest("192.0.2.1"));
  EXPECT_EQ(connections.shut_down_all("192.0.2.1"), 0u);
}

TEST(Connections, WhatACutConnectionLeftUnreadIsDropped) {
  // Of a flood, what waits unread would still be read into calls.
  Connections connections;
  TcpPair pair;
  auto id = connections.add(pair.server, "192.0.2.1", INT_MAX);
  const std::string flood(64 * 1024, 'x');
  ASSERT_EQ(::send(pair.client, flood.data(), flood.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(flood.size()));
  ASSERT_TRUE(testutil::eventually([&] {
    int waiting = 0;
    return ::ioctl(pair.server, FIONREAD, &waiting) == 0 &&
           waiting == static_cast<int>(flood.size());
  }));
  EXPECT_TRUE(connections.shut_down(*id));
  // The owner's next read finds the end, not the flood.
  char byte;
  EXPECT_EQ(::recv(pair.server, &byte, 1, MSG_DONTWAIT), 0);
}

TEST(Connections, EachConnectionIsAnEntryOfItsOwn) {
  // Two connections may share every text a peer shows; each still counts,
  // and each can be ended alone.
  Connections connections;
  TcpPair first, second;
  auto a = connections.add(first.server, "192.0.2.1", INT_MAX);
  auto b = connections.add(second.server, "192.0.2.1", INT_MAX);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(connections.size(), 2u);
  EXPECT_TRUE(connections.shut_down(*a));
  EXPECT_TRUE(testutil::closed_within(first.client));
  EXPECT_TRUE(carries_data(second));
  EXPECT_FALSE(connections.shut_down(*a));
}

TEST(Connections, EndedConnectionsAreForgotten) {
  struct Case {
    const char* name;
    void (*end)(TcpPair& pair);
  } cases[] = {
      // As gRPC ends a connection: shut down, then closed; the duplicate
      // alone must not keep the socket open.
      {"closed by its owner",
       [](TcpPair& pair) {
         ::shutdown(pair.server, SHUT_RDWR);
         ::close(pair.server);
         pair.server = -1;
       }},
      {"closed by the peer",
       [](TcpPair& pair) {
         ::close(pair.client);
         pair.client = -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connections connections;
    TcpPair pair, other;
    ASSERT_TRUE(connections.add(pair.server, "192.0.2.1", INT_MAX));
    auto kept = connections.add(other.server, "192.0.2.1", INT_MAX);
    c.end(pair);
    EXPECT_TRUE(reaped_to(connections, 1));
    EXPECT_TRUE(connections.shut_down(*kept));
  }
}

TEST(Connections, AConnectionThatEndedWhileItSentIsForgottenToo) {
  // Data disarms a connection's watch until the next take: its end must
  // still be seen once the watch is armed again.
  Connections connections;
  TcpPair pair;
  ASSERT_TRUE(connections.add(pair.server, "192.0.2.1", INT_MAX));
  ASSERT_EQ(::send(pair.client, "x", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(testutil::eventually([&] { return !connections.take_traffic().empty(); }));
  ::close(pair.client);
  pair.client = -1;
  connections.take_traffic();
  EXPECT_TRUE(reaped_to(connections, 0));
}

TEST(Connections, TrafficIsReportedOncePerTake) {
  Connections connections;
  TcpPair busy, idle;
  const auto busy_id = connections.add(busy.server, "192.0.2.1", INT_MAX);
  ASSERT_TRUE(busy_id);
  ASSERT_TRUE(connections.add(idle.server, "192.0.2.2", INT_MAX));
  EXPECT_THAT(connections.take_traffic(), IsEmpty());

  const std::vector<Connections::Id> only_busy{*busy_id};
  ASSERT_EQ(::send(busy.client, "xy", 2, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(testutil::eventually([&] { return connections.take_traffic() == only_busy; }));
  // As gRPC would, the server reads what came; nothing new has come since.
  char bytes[2];
  ASSERT_EQ(::recv(busy.server, bytes, sizeof bytes, 0), 2);
  EXPECT_THAT(connections.take_traffic(), IsEmpty());

  ASSERT_EQ(::send(busy.client, "z", 1, MSG_NOSIGNAL), 1);
  EXPECT_TRUE(testutil::eventually([&] { return connections.take_traffic() == only_busy; }));
}

TEST(Connections, AKeptConnectionIsFoundWithItsSourceAndEnds) {
  Connections connections;
  TcpPair first, second;
  const auto a = connections.add(first.server, "192.0.2.1", INT_MAX);
  const auto b = connections.add(second.server, "192.0.2.2", INT_MAX);
  ASSERT_TRUE(a && b);
  EXPECT_THAT(connections.ids(), ElementsAre(*a, *b));
  const std::optional<Connections::Kept> kept = connections.find(*b);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->source, "192.0.2.2");
  EXPECT_EQ(kept->endpoints, endpoints_of(second.server));
  EXPECT_NE(kept->endpoints, connections.find(*a)->endpoints);

  ASSERT_TRUE(connections.shut_down(*a));
  EXPECT_FALSE(connections.find(*a));
  EXPECT_THAT(connections.ids(), ElementsAre(*b));
}

TEST(Connections, NoDuplicateAtOrPastTheCeiling) {
  Connections connections;
  TcpPair pair;
  // Standard input, output and error hold the numbers below this ceiling.
  EXPECT_FALSE(connections.add(pair.server, "192.0.2.1", STDERR_FILENO + 1));
  EXPECT_EQ(connections.size(), 0u);
  EXPECT_EQ(connections.count_from("192.0.2.1"), 0u);
}

}  // namespace
}  // namespace radedevor
