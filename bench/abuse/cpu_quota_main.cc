// cpu_quota_probe: runs the agent in a CPU cgroup of its own, held to a
// share of one CPU as a small container holds it, sends it honest heavy
// work from 127.0.0.1, and reports how each kind of call ended and whether
// the agent's connection guards cut or refused that client, as
// bench/cpu_quota.sh runs it. Where no cgroup can be made it prints
// "skipped: ..." and ends with status 0.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "bench/abuse/agent_under_test.h"
#include "bench/abuse/cpu_cgroup.h"
#include "bench/abuse/guard_log.h"
#include "bench/abuse/honest_load.h"
#include "bench/e2e/child.h"
#include "bench/e2e/dataset.h"
#include "bench/e2e/procstat.h"
#include "testing/ccserver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHonestSource[] = "127.0.0.1";

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested = true; }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

struct Programs {
  std::string agent;
  std::string standin;
};

void measure(const Programs& programs, const abuse::CpuCgroup& cgroup, abuse::HonestLoad load) {
  const std::filesystem::path standin_log =
      std::filesystem::temp_directory_path() / ("cpu_quota_standin." + std::to_string(::getpid()));
  e2e::Child standin(
      {programs.standin, "--zones", "1", "--records", std::to_string(load.zone_records)}, {},
      std::filesystem::temp_directory_path(), standin_log);
  load.listing_channel = standin.read_line(std::chrono::seconds(30));
  std::filesystem::remove(standin_log);

  testutil::CcServerOptions zone_options;
  zone_options.record = false;  // a long run would keep every update
  testutil::CcServer zone_server(zone_options);
  zone_server.on("version", testutil::reply_with({{"version", e2e::SERVER_VERSION}}));
  zone_server.on("zone.get", testutil::reply_with({{"name", "small.bench.example."},
                                                   {"view", std::string(e2e::VIEW)},
                                                   {"zone-type", "master"}}));
  zone_server.on("zone.update-data", testutil::reply_with({}));
  load.zone_channel = zone_server.channel();

  abuse::AgentUnderTest agent({.program = programs.agent});
  cgroup.add(agent.pid());
  if (!agent.wait_ready(std::chrono::seconds(30))) {
    throw std::runtime_error("the agent did not serve within 30 s (" + agent.exit_status() +
                             "):\n" + agent.log_text());
  }
  load.port = agent.port();
  std::printf("agent %d in %s\n", agent.pid(), cgroup.describe().c_str());
  std::printf(
      "from %s for %lld s: %d threads of GetAgent and GetZone (%lld ms deadline, %lld ms "
      "apart, %lld ms after a failure), %d of CreateChanges (%zu bytes, %lld s deadline), %d of ListRecordSets (%zu "
      "records, %lld s deadline)\n",
      kHonestSource, static_cast<long long>(load.length.count()), load.small_threads,
      static_cast<long long>(load.small_deadline.count()),
      static_cast<long long>(load.small_pause.count()),
      static_cast<long long>(load.failure_pause.count()), load.uploaders, load.upload_bytes,
      static_cast<long long>(load.upload_deadline.count() / 1000), load.listers, load.zone_records,
      static_cast<long long>(load.listing_deadline.count() / 1000));
  std::fflush(stdout);

  e2e::CpuMeter cpu(agent.pid());
  const Clock::time_point start = Clock::now();
  const auto outcomes = abuse::run_honest_load(load, stop_requested);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double used = cpu.seconds();

  for (const auto& [kind, outcome] : outcomes)
    std::printf("%s: %s\n", kind.c_str(), outcome.summary().c_str());
  std::printf("agent CPU: %.1f s in %.1f s (%.2f CPU); cgroup %s\n", used, seconds, used / seconds,
              cgroup.stat().c_str());
  std::printf("machine load at end: %s\n", load_average().c_str());
  if (const std::string ended = agent.exit_status(); !ended.empty())
    std::printf("the agent ended during the run: %s\n", ended.c_str());

  const abuse::GuardActions actions = abuse::read_guard_actions(agent.log_text(), kHonestSource);
  std::printf("agent log, connections closed or refused: %zu line(s)\n", actions.lines.size());
  for (const std::string& line : actions.lines) std::printf("  %s\n", line.c_str());
  std::printf(
      "honest client cut or refused: %d times (%d cuts of %s, %d connections refused as they "
      "came in)\n",
      actions.cuts + actions.refused, actions.cuts, kHonestSource, actions.refused);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Honest heavy work against the agent held to a share of one CPU."};
  Programs programs;
  double cpus = 0.25;
  int seconds = 60;
  abuse::HonestLoad load;
  load.zone_records = 100000;
  app.add_option("--agent", programs.agent, "the zoneward program")->required();
  app.add_option("--standin", programs.standin, "the e2e_standin program")->required();
  app.add_option("--cpu", cpus, "the agent's share of one CPU")->check(CLI::Range(0.01, 64.0));
  app.add_option("--seconds", seconds, "length of the work")->check(CLI::Range(1, 3600));
  app.add_option("--small-threads", load.small_threads, "threads of GetAgent and GetZone")
      ->check(CLI::Range(0, 64));
  app.add_option("--uploaders", load.uploaders, "threads of CreateChanges")
      ->check(CLI::Range(0, 16));
  app.add_option("--listers", load.listers, "threads of ListRecordSets")->check(CLI::Range(0, 16));
  app.add_option("--records", load.zone_records, "records of the listed zone")
      ->check(CLI::Range(3, 4000000));
  CLI11_PARSE(app, argc, argv);
  load.length = std::chrono::seconds(seconds);
  // Both programs start in working directories of their own.
  programs.agent = std::filesystem::absolute(programs.agent);
  programs.standin = std::filesystem::absolute(programs.standin);
  ::signal(SIGPIPE, SIG_IGN);
  // Ctrl-C ends the work early but still removes the cgroup and reports.
  struct sigaction stop {};
  stop.sa_handler = request_stop;
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  std::printf("machine load at start: %s (%ld CPUs)\n", load_average().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  std::string why;
  const auto cgroup = abuse::CpuCgroup::create(cpus, why);
  if (!cgroup) {
    std::printf("skipped: no CPU cgroup could be made for the agent: %s\n", why.c_str());
    return 0;
  }
  try {
    measure(programs, *cgroup, load);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cpu_quota_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
