#include "bench/abuse/flood_run.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bench/abuse/clients.h"
#include "bench/abuse/memory_cap.h"
#include "bench/e2e/child.h"
#include "bench/e2e/procstat.h"

namespace abuse {

std::vector<std::string> Flooder::arguments(int port, int seconds) const {
  std::vector<std::string> args = {"flood",
                                   "--port",
                                   std::to_string(port),
                                   "--source",
                                   source,
                                   "--sources",
                                   std::to_string(sources),
                                   "--connections",
                                   std::to_string(connections),
                                   "--rate",
                                   std::to_string(streams_per_10ms),
                                   "--seconds",
                                   std::to_string(seconds)};
  if (bursts) {
    args.insert(args.end(), {"--burst", std::to_string(bursts->streams), "--burst-every-ms",
                             std::to_string(bursts->every.count())});
  }
  if (new_source_after_cut) args.push_back("--new-source-after-cut");
  if (half_close) args.push_back("--half-close");
  return args;
}

std::string Flooder::describe() const {
  std::string text = source;
  if (sources > 1) text += " and " + std::to_string(sources - 1) + " addresses after it";
  if (new_source_after_cut) text += ", each connection to a new address after a cut";
  text += ", " + std::to_string(connections) + " connection(s) ";
  if (bursts && half_close) {
    text += "each sending " + std::to_string(bursts->streams) +
            " streams and half-closing, then replaced";
  } else if (bursts) {
    text += "at " + std::to_string(bursts->streams) + " streams " +
            (bursts->every.count() > 0 ? "every " + std::to_string(bursts->every.count()) + " ms"
                                       : "at a time, back to back");
  } else if (streams_per_10ms > 0) {
    text += "at " + std::to_string(streams_per_10ms) + " streams/10 ms";
  } else {
    text += "at full speed";
  }
  return text;
}

namespace {

// "512.0 MiB", or how the agent ended; an agent being killed has no
// resident size to read before it has ended.
std::string resident_now(const AgentUnderTest& agent) {
  try {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", e2e::status_kib(agent.pid(), "VmRSS") / 1024.0);
    return text;
  } catch (const std::exception&) {
    return "none, the agent has ended";
  }
}

}  // namespace

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

FloodFigures run_floods(const AgentUnderTest& agent, const FloodPlan& plan) {
  FloodFigures figures;
  figures.load = load_average();
  figures.idle_mib = e2e::status_kib(agent.pid(), "VmRSS") / 1024.0;
  Prober during(agent.port(), agent.credentials());
  std::optional<Prober> third;
  if (plan.third_client) third.emplace(agent.port(), agent.credentials(), "127.0.0.3");
  std::optional<Uploader> uploader;
  if (plan.uploader) uploader.emplace(agent.port());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const auto scratch = std::filesystem::temp_directory_path();
  std::vector<std::unique_ptr<e2e::Child>> processes;
  for (std::size_t i = 0; i < plan.flooders.size(); ++i) {
    std::vector<std::string> argv = plan.flooders[i].arguments(agent.port(), plan.seconds);
    argv.insert(argv.begin(), self);
    processes.push_back(
        std::make_unique<e2e::Child>(argv, std::vector<std::string>{}, scratch,
                                     scratch / ("abuse_probe_flood" + std::to_string(i) + ".log")));
  }
  MemoryCap memory(agent.pid(), plan.cap_mib, [&processes] {
    for (auto& process : processes) ::kill(process->pid(), SIGTERM);
    // A flood told to stop ends within a second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  for (auto& process : processes) {
    try {
      figures.reports.push_back(process->read_line(std::chrono::seconds(plan.seconds + 30)));
    } catch (const std::exception& e) {
      figures.reports.push_back(std::string("no report: ") + e.what());
    }
  }
  during.stop();
  figures.during = during.summary();
  if (third) {
    third->stop();
    figures.third = third->summary();
  }
  if (uploader) {
    uploader->stop();
    figures.uploader = uploader->summary();
  }
  // An agent killed past the memory cap has no calls to answer after.
  if (plan.after_seconds > 0 && !agent.exit_status().empty()) {
    figures.after = "not asked, the agent had ended";
  } else if (plan.after_seconds > 0) {
    Prober after(agent.port(), agent.credentials());
    std::this_thread::sleep_for(std::chrono::seconds(plan.after_seconds));
    after.stop();
    figures.after = after.summary();
  }
  memory.stop();
  figures.peak = memory.peak();
  figures.resident_trace = memory.resident_trace();
  if (plan.after_seconds > 0) figures.end_resident = resident_now(agent);
  figures.log = agent.log_text();
  return figures;
}

}  // namespace abuse
