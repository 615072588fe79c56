// Entry of the `zoneward` agent.
#include <csignal>
#include <iostream>

#include "radedevor/app/command_line.h"
#include "radedevor/app/server.h"

int main(int argc, char** argv) {
  if (std::optional<int> status = radedevor::parse_args(argc, argv, std::cout, std::cerr)) {
    return *status;
  }
  // A write to a connection the peer has closed must fail, not end the agent.
  std::signal(SIGPIPE, SIG_IGN);
  return radedevor::serve();
}
