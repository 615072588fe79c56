// A program the benchmark driver runs beside itself. The child dies with the
// driver's main thread (the kernel sends it SIGKILL), and the object ends it
// when it goes out of scope, so no child outlives a run however it ends.
#ifndef BENCH_E2E_CHILD_H_
#define BENCH_E2E_CHILD_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

class Child {
 public:
  // Starts `argv` with `env` added to the driver's environment, in `cwd`,
  // with standard error written to `log`. Standard input and output are
  // pipes to the driver.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& cwd, const std::filesystem::path& log);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes the child's standard input, sends SIGTERM, and SIGKILL when it
  // has not ended within five seconds.
  ~Child();

  pid_t pid() const { return pid_; }
  // One line of the child's standard output; throws when none comes before
  // `timeout` or the child ends first.
  std::string read_line(std::chrono::milliseconds timeout);
  // Whether the child has ended (it is left to the destructor to reap).
  bool ended() const;
  const std::filesystem::path& log() const { return log_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string name_;
  std::filesystem::path log_;
};

// Ends every running child at once with SIGKILL; safe in a signal handler.
void kill_children_now();

// A TCP port on 127.0.0.1 that was free when asked for.
int free_port();

}  // namespace e2e

#endif  // BENCH_E2E_CHILD_H_
