// One measurement's processes: a fresh stand-in serving the generated data
// and a fresh agent pointed at nothing but its gRPC port. Each measurement
// gets its own, so that the agent's memory and CPU figures start from a
// process that has served nothing else.
#ifndef BENCH_E2E_RIG_H_
#define BENCH_E2E_RIG_H_

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "bench/e2e/child.h"

namespace e2e {

struct Programs {
  std::filesystem::path agent;
  std::filesystem::path standin;
  std::filesystem::path stream_floor;
  // A folder the driver owns: the agent's working directory and the logs.
  std::filesystem::path scratch;
  std::string loglevel;
};

class Rig {
 public:
  // Starts the stand-in with `zones` listed zones and a record zone of
  // `records` records, then the agent on a free port; returns once the
  // agent listens.
  Rig(const Programs& programs, std::size_t zones, std::size_t records);

  // The stand-in's channel literal, as a call's credentials name it.
  const std::string& channel() const { return channel_; }
  // Where the agent's gRPC server is reached.
  std::string agent_address() const { return "127.0.0.1:" + std::to_string(port_); }
  pid_t agent_pid() const { return agent_.pid(); }
  pid_t standin_pid() const { return standin_.pid(); }

 private:
  Child standin_;
  std::string channel_;
  int port_;
  Child agent_;
};

}  // namespace e2e

#endif  // BENCH_E2E_RIG_H_
