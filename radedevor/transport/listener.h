// The agent's listening socket and the thread that accepts its connections.
// The agent accepts connections itself and hands each to gRPC, because the
// gRPC it links stops listening for good the first time accept runs out of
// descriptors, and has no bound of its own on what one source may hold.
// Here connections past the bounds are closed as soon as they are accepted,
// no source can keep others out by holding connections, a source the flood
// guard cut is refused for a while, and, while the tick says so, a source
// that holds no connection is held back.
//
// Two bounds hold: a count of connections, and a ceiling on descriptor
// numbers, below which both of a connection's descriptors (gRPC's and the
// registry's duplicate) are to fit, so that the spare descriptors above it
// are kept for the agent's own use. At whichever is met, a connection coming
// in is closed when its source, counting it, would hold as many as the
// source holding the most holds before any swap (of equals, the one that
// grew last); otherwise the newest connection of that source is shut down
// and the newcomer taken.
// The registry closes its duplicate of the one shut down at once, but gRPC
// closes its own a moment later: the newcomer, and a duplicate that finds
// the next number taken, may borrow numbers above the ceiling, up to half
// the spare descriptors, and past that nothing is taken. With no descriptor
// free at all, queued connections are accepted one at a time into a spare
// one held for the purpose and closed, until the queue is empty.
#ifndef RADEDEVOR_TRANSPORT_LISTENER_H_
#define RADEDEVOR_TRANSPORT_LISTENER_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <grpcpp/server_builder.h>

#include "radedevor/transport/connections.h"
#include "radedevor/transport/refused_sources.h"
#include "radedevor/transport/unique_fd.h"

namespace radedevor {

// Client connections the agent keeps open at once, at most; fewer where the
// descriptor limit leaves room for fewer.
inline constexpr std::size_t MAX_CONNECTIONS = 4096;

// How often the accepting thread runs its tick: what a flood can send
// before the guard looks grows with it. A tick that takes long is followed
// by a pause of TICK_PAUSE_PER_WORK times its length, so that the tick
// takes at most a fifth of the thread whatever it has to look at.
inline constexpr std::chrono::milliseconds LISTENER_TICK(20);
inline constexpr int TICK_PAUSE_PER_WORK = 4;
// How often it runs while no connection receives anything, none ended and
// newcomers are not held back: it is woken at once when one does.
inline constexpr std::chrono::milliseconds IDLE_TICK(100);
// How long the accepting thread rests after an accept error it can do
// nothing about.
inline constexpr std::chrono::milliseconds ACCEPT_REST(100);

// Descriptors below the process's limit kept from client connections, but
// for the half they may borrow, so that command-channel sessions, files and
// gRPC's own still find one: an eighth of the limit, at least 16 and at
// most 128.
int spare_descriptors_for(int descriptor_limit);

// "0.0.0.0:<port>", the address the listening record names.
std::string any_address(int port);

// What client connections may take of the agent; unset: from the
// descriptor limit when the listener starts.
struct ListenerLimits {
  std::optional<std::size_t> max_connections = std::nullopt;
  std::optional<int> spare_descriptors = std::nullopt;
};

class Listener {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs every tick with the time, the connections that received data and
  // those that ended by themselves since the last tick, and returns whether
  // to hold back newcomers: to close, until the next tick, each connection
  // that comes in from a source that holds none. What it throws is logged,
  // at most every 10 s, and accepting goes on.
  using Tick =
      std::function<bool(Clock::time_point now, const std::vector<Connections::Id>& received,
                         const std::vector<Connections::Ended>& ended)>;
  // Runs when accepting cannot go on, with the reason.
  using Fatal = std::function<void(const std::string& message)>;

  // Listens on every address at `port` (0: a free port the system picks),
  // IPv6 and IPv4 alike where the host has IPv6, IPv4 alone otherwise.
  // Throws the start-up failure "cannot listen on <address>: <cause>".
  explicit Listener(int port, ListenerLimits limits = {});
  // Stops accepting and closes the listening socket; connections already
  // handed to gRPC stay with it.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port bound.
  int port() const { return port_; }

  // Sets the bounds from the descriptors open now (counted, holes in their
  // numbers and all), and starts the accepting thread, which hands each
  // connection within them to `acceptor` (of a started server) and closes
  // the others, and runs `tick`. Throws a start-up failure, before any
  // connection is taken, when the descriptor limit leaves no room for one.
  void start(std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor, Tick tick,
             Fatal fatal);

  // The connections handed to gRPC and still open.
  Connections& connections() { return connections_; }
  // Sources whose connections are closed as they come in; the accepting
  // thread's alone once started.
  RefusedSources& refused_sources() { return refused_; }

 private:
  // Why a connection was closed by the listener rather than by gRPC.
  enum Shed {
    kAtLimit,                 // coming in at the connection limit, as the fair-slot rule has it
    kMadeRoom,                // given up at the connection limit for a newcomer
    kAtDescriptors,           // coming in at the descriptor ceiling, as the rule has it
    kMadeRoomForDescriptors,  // given up at the descriptor ceiling for a newcomer
    kDescriptors,             // coming in at the descriptor ceiling with no way to make room
    kNoDescriptor,            // queued while no descriptor was free
    kRefused,                 // coming in from a refused source
    kHeldBack,                // coming in from a source holding none, while the tick held them
    kShedKinds
  };

  void run();
  // One wait and what it found; false once the listener is to stop.
  bool turn();
  // Runs the tick; returns whether it had anything to look at, or failed.
  bool run_tick(Clock::time_point now);
  // Takes the queued connections; false once accepting cannot go on.
  bool accept_ready(Clock::time_point now);
  void take(UniqueFd fd, const sockaddr_storage& peer, Clock::time_point now);
  // With no descriptor free, accepts a queued connection in the descriptor
  // the spare frees, closes it and opens the spare again. Returns whether
  // one was queued and the spare was there to shed it.
  bool shed_one(Clock::time_point now);
  void rest(Clock::time_point now) { resting_until_ = now + ACCEPT_REST; }
  void note_shed(Shed kind, Clock::time_point now);
  // Logs the connections shed since the last log, once their burst is over
  // or has lasted the log interval, and at most once an interval.
  void log_shed(Clock::time_point now);

  const ListenerLimits limits_;
  UniqueFd listen_fd_;
  int port_ = 0;
  UniqueFd wake_fd_;
  // Held open for the moment the descriptors run out: closing it lets a
  // queued connection be accepted and closed instead of left waiting.
  UniqueFd spare_fd_;
  int descriptor_limit_ = 0;
  int spare_descriptors_ = 0;
  int descriptor_ceiling_ = 0;  // descriptor numbers connections may take
  int borrowing_ceiling_ = 0;   // and may borrow up to
  std::size_t max_connections_ = 0;
  Connections connections_;
  RefusedSources refused_;
  Clock::time_point next_tick_{};
  Clock::time_point last_tick_{};
  bool holding_back_ = false;  // as the last tick said
  Clock::time_point resting_until_{};
  std::array<std::size_t, kShedKinds> shed_{};
  Clock::time_point burst_began_{};
  Clock::time_point last_shed_{};
  std::optional<Clock::time_point> last_shed_log_;
  std::size_t tick_failures_ = 0;  // since the last record of one
  std::optional<Clock::time_point> last_tick_failure_log_;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor_;
  Tick tick_;
  Fatal fatal_;
  std::thread thread_;
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_LISTENER_H_
