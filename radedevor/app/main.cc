// Entry of the `zoneward` agent.
#include <csignal>
#include <iostream>

#include "absl/synchronization/mutex.h"
#include "radedevor/app/command_line.h"
#include "radedevor/app/server.h"

int main(int argc, char** argv) {
  // The system's abseil is built with its lock-order checker on, and gRPC
  // locks its mutexes on every call and message: the checker's graph costs
  // a few percent of the agent's CPU and catches nothing a user can act on.
  // Off before gRPC makes its first lock.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  if (std::optional<int> status = radedevor::parse_args(argc, argv, std::cout, std::cerr)) {
    return *status;
  }
  // A write to a connection the peer has closed must fail, not end the agent.
  std::signal(SIGPIPE, SIG_IGN);
  return radedevor::serve();
}
