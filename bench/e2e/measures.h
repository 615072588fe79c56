// The measurements of one run. Each starts its own stand-in and agent,
// checks that the agent did the whole work, and adds its figures.
#ifndef BENCH_E2E_MEASURES_H_
#define BENCH_E2E_MEASURES_H_

#include <chrono>
#include <cstddef>

#include "bench/e2e/results.h"
#include "bench/e2e/rig.h"

namespace e2e {

struct Settings {
  Programs programs;
  std::size_t records = 0;
  std::size_t calls = 0;
  int clients = 0;
  // The bound of each request loop and of each streamed call.
  std::chrono::milliseconds limit{0};
};

// GetVersion through the agent against "version" straight to the stand-in,
// one connection per request both ways; the agent's CPU per call; and
// GetAgent, which needs no command channel, as the floor under any call.
void measure_small_calls(const Settings& settings, Results& results);

// ListRecordSets of the record zone against the bare node walk; the agent's
// peak memory above idle against the zone's text.
void measure_record_sets(const Settings& settings, Results& results);

// ListZones of `zones` zones: time and the agent's peak memory above idle.
void measure_zone_listing(const Settings& settings, std::size_t zones, Results& results);

}  // namespace e2e

#endif  // BENCH_E2E_MEASURES_H_
