#include "bench/e2e/measures.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/e2e/agent_client.h"
#include "bench/e2e/call_loop.h"
#include "bench/e2e/child.h"
#include "bench/e2e/dataset.h"
#include "bench/e2e/direct_client.h"
#include "bench/e2e/procstat.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double MIB = 1024.0 * 1024.0;
// Calls before the measured ones, so that the agent's threads and the
// clients' connections exist when the clock starts.
constexpr std::size_t WARM_UP_CALLS = 200;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void expect(std::size_t got, std::size_t wanted, const std::string& what) {
  if (got != wanted) {
    throw std::runtime_error(what + ": " + std::to_string(got) + " instead of " +
                             std::to_string(wanted));
  }
}

void warn_if_cut_short(const CallRate& rate, const char* what) {
  if (rate.cut_short) {
    std::cerr << what << ": the time limit ended the loop after " << rate.calls << " calls\n";
  }
}

// The agent's resident memory above its idle size while one call runs,
// read from the kernel's peak mark after setting the mark back to idle.
class PeakAboveIdle {
 public:
  explicit PeakAboveIdle(pid_t pid) : pid_(pid), idle_kib_(status_kib(pid, "VmRSS")) {
    if (!reset_peak(pid)) {
      std::cerr << "cannot reset the agent's peak mark; the peak includes its start\n";
    }
  }
  double mib() const { return static_cast<double>(status_kib(pid_, "VmHWM") - idle_kib_) / 1024; }

 private:
  pid_t pid_;
  long idle_kib_;
};

// Writes `sets` as e2e_stream_floor reads them: each a 4-byte big-endian
// length and the serialized message.
void write_sets(const std::vector<tollvane::agent::dns::v1alpha1::ListRecordSetsResponse>& sets,
                const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& set : sets) {
    const std::string bytes = set.SerializeAsString();
    const auto size = static_cast<std::uint32_t>(bytes.size());
    const char prefix[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                            static_cast<char>(size >> 8), static_cast<char>(size)};
    out.write(prefix, sizeof prefix);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void measure_small_calls(const Settings& settings, Results& results) {
  const Rig rig(settings.programs, 1, 3);
  auto agent_client = [&](int client) {
    auto agent = std::make_shared<AgentClient>(rig.agent_address(), rig.channel(), client);
    return std::function<void()>([agent] { agent->get_version(); });
  };
  run_calls(WARM_UP_CALLS, settings.clients, settings.limit, agent_client);

  CpuMeter agent_cpu(rig.agent_pid());
  CpuMeter standin_cpu(rig.standin_pid());
  const CallRate through_agent =
      run_calls(settings.calls, settings.clients, settings.limit, agent_client);
  const double agent_used = agent_cpu.seconds();
  const double standin_used = standin_cpu.seconds();
  warn_if_cut_short(through_agent, "GetVersion through the agent");

  // The floor under any call: gRPC and the call pipeline, without the
  // command channel.
  agent_cpu.restart();
  CpuMeter driver_cpu(getpid());
  const CallRate floor =
      run_calls(settings.calls, settings.clients, settings.limit, [&](int client) {
        auto agent = std::make_shared<AgentClient>(rig.agent_address(), rig.channel(), client);
        return std::function<void()>([agent] { agent->get_agent(); });
      });
  const double agent_floor = agent_cpu.seconds();
  const double driver_floor = driver_cpu.seconds();
  warn_if_cut_short(floor, "GetAgent through the agent");

  standin_cpu.restart();
  driver_cpu.restart();
  const CallRate direct = run_calls(settings.calls, settings.clients, settings.limit, [&](int) {
    return std::function<void()>([&] { direct_version(rig.channel()); });
  });
  const double standin_direct = standin_cpu.seconds();
  const double driver_direct = driver_cpu.seconds();
  warn_if_cut_short(direct, "version straight to the stand-in");

  const std::string clients = std::to_string(settings.clients);
  results.section("small calls (" + std::to_string(settings.calls) + " calls each)");
  results.add("GetVersion through the agent, " + clients + " clients", "calls/s",
              through_agent.per_second());
  results.add("version straight to the stand-in, " + clients + " threads", "calls/s",
              direct.per_second());
  results.add("straight / through the agent", "x",
              direct.per_second() / through_agent.per_second());
  const double calls = static_cast<double>(through_agent.calls);
  results.add("agent CPU per GetVersion", "us", agent_used / calls * 1e6);
  results.add("agent CPU use while serving GetVersion", "cores",
              agent_used / through_agent.seconds);
  results.add("stand-in CPU per GetVersion (same calls)", "us", standin_used / calls * 1e6);
  results.add("GetAgent through the agent (no command channel)", "calls/s", floor.per_second());
  results.add("agent CPU per GetAgent", "us", agent_floor / static_cast<double>(floor.calls) * 1e6);
  results.add("driver (the gRPC client) CPU per GetAgent", "us",
              driver_floor / static_cast<double>(floor.calls) * 1e6);
  // A GetVersion is a GetAgent plus a straight call, one after the other on
  // each client, so even an agent whose session cost nothing more than the
  // straight one would take the two times added.
  results.add("least straight / through for an agent: 1 + straight / GetAgent", "x",
              1 + direct.per_second() / floor.per_second());
  // The same session, connect and request, in a process without gRPC.
  results.add("driver CPU per straight call (the project's own client)", "us",
              driver_direct / static_cast<double>(direct.calls) * 1e6);
  // Near 100 % of one core per client thread would make the stand-in, not
  // the agent, what the straight figure measures.
  results.add("stand-in CPU use while serving the straight calls", "cores",
              standin_direct / direct.seconds);
}

void measure_record_sets(const Settings& settings, Results& results) {
  const GeneratedZone zone(settings.records);
  const Rig rig(settings.programs, 1, settings.records);
  const AgentClient agent(rig.agent_address(), rig.channel(), 0);
  agent.get_version();

  const PeakAboveIdle peak(rig.agent_pid());
  const CpuMeter agent_cpu(rig.agent_pid());
  CpuMeter standin_cpu(rig.standin_pid());
  const Clock::time_point start_listing = Clock::now();
  Clock::time_point start = start_listing;
  // Who is busy once the walk has ended and only the stream is left.
  std::optional<CpuMeter> agent_stream_cpu;
  std::optional<CpuMeter> driver_stream_cpu;
  const RecordSetCount listed = agent.list_record_sets(settings.limit, [&] {
    agent_stream_cpu.emplace(rig.agent_pid());
    driver_stream_cpu.emplace(getpid());
  });
  const double listing_seconds = seconds_since(start);
  const double listing_standin = standin_cpu.seconds();
  const double listing_agent = agent_cpu.seconds();
  const double peak_mib = peak.mib();
  expect(listed.sets, zone.record_sets(), "record sets listed");
  expect(listed.records, zone.records(), "records listed");
  const double walk_phase = std::chrono::duration<double>(listed.first_set - start_listing).count();
  const double stream_seconds = listing_seconds - walk_phase;
  const double stream_agent = agent_stream_cpu->seconds() / stream_seconds;
  const double stream_driver = driver_stream_cpu->seconds() / stream_seconds;

  standin_cpu.restart();
  start = Clock::now();
  const WalkCount walked = walk_record_zone(rig.channel(), settings.limit);
  const double walk_seconds = seconds_since(start);
  const double walk_standin = standin_cpu.seconds();
  expect(walked.nodes, zone.nodes(), "nodes walked");
  expect(walked.records, zone.records(), "records walked");

  // The sets the agent sent, from a server of its own that only has to
  // write them.
  const std::filesystem::path sets_file = settings.programs.scratch / "record-sets";
  write_sets(agent.collect_record_sets(settings.limit), sets_file);
  Child floor({settings.programs.stream_floor.string(), "--sets", sets_file.string()}, {},
              settings.programs.scratch, settings.programs.scratch / "stream-floor.log");
  const AgentClient floor_client(floor.read_line(std::chrono::seconds(60)), rig.channel(), 1);
  start = Clock::now();
  const RecordSetCount replayed = floor_client.list_record_sets(settings.limit);
  const double floor_seconds = seconds_since(start);
  expect(replayed.sets, zone.record_sets(), "record sets replayed");
  expect(replayed.records, zone.records(), "records replayed");

  const double text_mib = static_cast<double>(walked.text_bytes) / MIB;
  results.section("record zone of " + std::to_string(zone.records()) + " records in " +
                  std::to_string(zone.nodes()) + " nodes");
  results.add("ListRecordSets through the agent", "s", listing_seconds);
  results.add("node walk straight from the stand-in", "s", walk_seconds);
  results.add("through the agent / straight", "x", listing_seconds / walk_seconds);
  results.add("ListRecordSets until its first set (the walk)", "s", walk_phase);
  // The whole list is collected before its first set goes, so no agent can
  // do better than the walk followed by the stream alone.
  results.add("the same sets from a bare gRPC server that holds them ready", "s", floor_seconds);
  results.add("least through / straight for an agent: (walk + that) / walk", "x",
              (walk_seconds + floor_seconds) / walk_seconds);
  results.add("agent CPU during ListRecordSets", "s", listing_agent);
  // One core's worth on either side says which end paces the stream.
  results.add("after the first set: agent CPU use", "cores", stream_agent);
  results.add("after the first set: driver (the reading client) CPU use", "cores", stream_driver);
  results.add("stand-in CPU share of ListRecordSets wall time", "%",
              100 * listing_standin / listing_seconds);
  results.add("stand-in CPU share of the straight walk wall time", "%",
              100 * walk_standin / walk_seconds);
  results.add("agent peak RSS above idle during ListRecordSets", "MiB", peak_mib);
  results.add("zone text (record lines as in a zone file)", "MiB", text_mib);
  results.add("agent peak above idle / zone text", "x", peak_mib / text_mib);
}

void measure_zone_listing(const Settings& settings, std::size_t zones, Results& results) {
  const Rig rig(settings.programs, zones, 3);
  const AgentClient agent(rig.agent_address(), rig.channel(), 0);
  agent.get_version();

  const PeakAboveIdle peak(rig.agent_pid());
  const Clock::time_point start = Clock::now();
  expect(agent.list_zones(settings.limit), zones, "zones listed");
  const double listing_seconds = seconds_since(start);
  const double peak_mib = peak.mib();

  const std::string count = std::to_string(zones);
  results.section("zone listing");
  results.add("ListZones of " + count + " zones", "s", listing_seconds);
  results.add("agent peak RSS above idle, ListZones of " + count + " zones", "MiB", peak_mib);
}

}  // namespace e2e
