// e2e_driver: measures the agent end to end against the command-channel
// stand-in and prints one table of the least and median figures of the runs.
// Every process it starts is its child, listens on 127.0.0.1 only (the agent
// on all IPv4 addresses, reached on 127.0.0.1), and is ended with it.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "bench/e2e/child.h"
#include "bench/e2e/measures.h"

namespace {

namespace fs = std::filesystem;

// Runs in a signal handler, so it only kills the children and calls _exit. Destructors never run,
// which means the scratch folder is left behind. The exit status follows the shell convention:
// SIGINT (2) gives 130.
void on_signal(int signal) {
  e2e::kill_children_now();
  ::_exit(128 + signal);
}

// The one-minute load average: the figures mean little on a busy machine.
std::string load_average() {
  // An unreadable file leaves `first` empty, and the printed load is then blank rather than an
  // error.
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first;
}

// A folder of the driver's own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp rewrites the X's in place, which is why the string's own writable buffer is passed
    // and then kept as the path.
    std::string pattern = (fs::temp_directory_path() / "zoneward-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
    // A subfolder is made for the agent's own files.
    fs::create_directory(path_ / "agent");
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  // Default program paths are relative to the driver's own executable: the agent lives in a
  // sibling folder of the driver's folder, and the helpers sit beside the driver.
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  CLI::App app{"Measures the zoneward agent end to end against a command-channel stand-in."};
  e2e::Settings settings;
  settings.records = 200000;
  settings.calls = 2000;
  settings.clients = 10;
  settings.programs.agent = here.parent_path() / "radedevor" / "zoneward";
  settings.programs.standin = here / "e2e_standin";
  settings.programs.stream_floor = here / "e2e_stream_floor";
  settings.programs.loglevel = "INFO";
  std::vector<std::size_t> zone_counts = {10000, 50000, 100000};
  int runs = 3;
  int limit_seconds = 300;
  app.add_option("--agent", settings.programs.agent, "the zoneward program")
      ->check(CLI::ExistingFile);
  app.add_option("--standin", settings.programs.standin, "the e2e_standin program")
      ->check(CLI::ExistingFile);
  app.add_option("--records", settings.records, "records of the listed record zone");
  // One list option, for example "--zones 1000,5000", runs one listing measurement per count.
  app.add_option("--zones", zone_counts, "zone counts of the zone listings")->delimiter(',');
  app.add_option("--calls", settings.calls, "small calls per loop")->check(CLI::PositiveNumber);
  app.add_option("--clients", settings.clients, "concurrent small-call clients")
      ->check(CLI::Range(1, 64));
  app.add_option("--runs", runs, "runs of every measurement")->check(CLI::Range(1, 20));
  app.add_option("--time-limit", limit_seconds, "seconds allowed to each loop and listing")
      ->check(CLI::Range(1, 3600));
  app.add_option("--loglevel", settings.programs.loglevel, "the agent's LOGLEVEL");
  CLI11_PARSE(app, argc, argv);
  // Converted only after parsing, so `--time-limit` takes effect.
  settings.limit = std::chrono::seconds(limit_seconds);

  // Installed before any child starts, so an interrupt at any point still kills every child.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, on_signal);
  try {
    // Created inside the try, so the folder is removed before the error path returns 1.
    const ScratchDir scratch;
    settings.programs.scratch = scratch.path();
    e2e::Results results;
    const std::string load_before = load_average();
    // Every run repeats all measurements in the same order and adds to one Results, which prints
    // once at the end after every run.
    for (int run = 1; run <= runs; ++run) {
      std::cerr << "run " << run << " of " << runs << "\n";
      e2e::measure_small_calls(settings, results);
      e2e::measure_record_sets(settings, results);
      for (std::size_t zones : zone_counts) e2e::measure_zone_listing(settings, zones, results);
    }
    // The table goes to standard output and progress to standard error, so the table can be
    // redirected alone.
    std::cout << "zoneward end to end: " << runs << " runs, " << std::thread::hardware_concurrency()
              << " CPUs, load average " << load_before << " before and " << load_average()
              << " after, agent LOGLEVEL " << settings.programs.loglevel << "\n";
    results.print(std::cout);
  } catch (const std::exception& e) {
    std::cerr << "e2e_driver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
