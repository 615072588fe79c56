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

TEST(Connections, ShutDownEndsTheNewestOfASourceOrOneById) {
  Connections connections;
  TcpPair older, newer, newest, other;
  std::vector<Connections::Id> ids;
  for (TcpPair* pair : {&older, &newer, &newest}) {
    const auto id = connections.add(pair->server, "192.0.2.1", INT_MAX);
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  ASSERT_TRUE(connections.add(other.server, "192.0.2.2", INT_MAX));
  EXPECT_EQ(connections.largest_source(), std::make_pair(std::string("192.0.2.1"), 3ul));

  EXPECT_TRUE(connections.shut_down_newest("192.0.2.1"));
  EXPECT_TRUE(testutil::closed_within(newest.client));
  EXPECT_TRUE(carries_data(older));
  EXPECT_EQ(connections.count_from("192.0.2.1"), 2u);

  EXPECT_TRUE(connections.shut_down(ids[0]));
  EXPECT_TRUE(testutil::closed_within(older.client));
  EXPECT_TRUE(carries_data(newer));
  EXPECT_FALSE(connections.shut_down(ids[0]));
  EXPECT_FALSE(connections.shut_down(ids[2]));
  EXPECT_TRUE(connections.shut_down(ids[1]));
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_TRUE(carries_data(other));
  EXPECT_FALSE(connections.shut_down_newest("192.0.2.1"));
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

// As gRPC ends a connection: shut down in both directions, then closed.
void end_as_its_owner(TcpPair& pair) {
  ::shutdown(pair.server, SHUT_RDWR);
  ::close(pair.server);
  pair.server = -1;
}

TEST(Connections, EndedConnectionsAreForgotten) {
  struct Case {
    const char* name;
    void (*end)(TcpPair& pair);
  } cases[] = {
      // The duplicate alone must not keep the socket open.
      {"closed by its owner", end_as_its_owner},
      {"closed by its owner after its peer stopped sending",
       [](TcpPair& pair) {
         ::shutdown(pair.client, SHUT_WR);
         end_as_its_owner(pair);
       }},
      {"reset by the peer",
       [](TcpPair& pair) {
         const linger reset{1, 0};
         ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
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

TEST(Connections, AConnectionItsPeerStoppedSendingOnCountsUntilItEnds) {
  // gRPC still holds the socket and reads what is queued: the connection
  // holds its descriptors and its source's place, and can still be cut.
  Connections connections;
  TcpPair done, open;
  ASSERT_TRUE(connections.add(done.server, "192.0.2.1", INT_MAX));
  ASSERT_TRUE(connections.add(open.server, "192.0.2.1", INT_MAX));
  ASSERT_EQ(::shutdown(done.client, SHUT_WR), 0);
  // The end of stream is news once; a socket at its end stays readable,
  // and must not wake the watch again.
  EXPECT_TRUE(testutil::eventually([&] { return !connections.take_traffic().empty(); }));
  EXPECT_THAT(connections.take_traffic(), IsEmpty());
  pollfd watch{connections.watch_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 0), 0);
  EXPECT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections.count_from("192.0.2.1"), 2u);
  EXPECT_EQ(connections.largest_source(), std::make_pair(std::string("192.0.2.1"), 2ul));

  for (Connections::Id id : connections.ids()) EXPECT_TRUE(connections.shut_down(id));
  EXPECT_TRUE(testutil::closed_within(done.client));
  EXPECT_TRUE(testutil::closed_within(open.client));
  EXPECT_EQ(connections.size(), 0u);
}

TEST(Connections, AConnectionThatEndedWhileItSentIsForgottenToo) {
  // Data disarms a connection's watch until the next take: its end must
  // still be seen once the watch is armed again.
  Connections connections;
  TcpPair pair;
  ASSERT_TRUE(connections.add(pair.server, "192.0.2.1", INT_MAX));
  ASSERT_EQ(::send(pair.client, "x", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(testutil::eventually([&] { return !connections.take_traffic().empty(); }));
  end_as_its_owner(pair);
  connections.take_traffic();
  EXPECT_TRUE(reaped_to(connections, 0));
}

TEST(Connections, AnIdIsNeverGivenAgain) {
  // An id held past its connection's end must not name a later one.
  Connections connections;
  TcpPair oldest, middle, newest, later;
  auto a = connections.add(oldest.server, "192.0.2.1", INT_MAX);
  auto b = connections.add(middle.server, "192.0.2.1", INT_MAX);
  auto c = connections.add(newest.server, "192.0.2.1", INT_MAX);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(connections.shut_down(*c));
  EXPECT_TRUE(connections.shut_down(*a));
  auto d = connections.add(later.server, "192.0.2.1", INT_MAX);
  ASSERT_TRUE(d);
  EXPECT_NE(*d, *a);
  EXPECT_NE(*d, *b);
  EXPECT_NE(*d, *c);
  EXPECT_FALSE(connections.shut_down(*a));
  EXPECT_FALSE(connections.shut_down(*c));
  EXPECT_TRUE(carries_data(later));
  EXPECT_EQ(connections.size(), 2u);
}

TEST(Connections, OfSourcesHoldingAsManyTheOneThatGrewLastIsTheLargest) {
  // Settled by the address, a tie would fall where a client's choice of
  // address puts it: on another source's newest connection.
  struct Case {
    const char* held;   // held its connections first
    const char* grown;  // grew to as many since
  } cases[] = {{"192.0.2.1", "192.0.2.9"}, {"192.0.2.9", "192.0.2.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held first");
    Connections connections;
    TcpPair held[2], grown[2];
    for (TcpPair& pair : held) ASSERT_TRUE(connections.add(pair.server, c.held, INT_MAX));
    for (TcpPair& pair : grown) ASSERT_TRUE(connections.add(pair.server, c.grown, INT_MAX));
    EXPECT_EQ(connections.largest_source(), std::make_pair(std::string(c.grown), 2ul));
    EXPECT_TRUE(connections.shut_down_newest(c.grown));
    EXPECT_TRUE(testutil::closed_within(grown[1].client));
    EXPECT_EQ(connections.largest_source(), std::make_pair(std::string(c.held), 2ul));
  }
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
