// The data the end-to-end benchmark serves: one view, a listing of numbered
// zones, and one zone of generated records. Every item is made from its
// index when it is asked for, so the stand-in holds no copy of the data and
// the driver knows what to expect without asking for it.
#ifndef BENCH_E2E_DATASET_H_
#define BENCH_E2E_DATASET_H_

#include <cstddef>
#include <string_view>

#include "vevez/value.h"

namespace e2e {

inline constexpr std::string_view VIEW = "default";
// The zone whose nodes "node.mget" walks; it is not in the zone listing.
inline constexpr std::string_view RECORD_ZONE = "records.bench.example.";
inline constexpr std::string_view SERVER_VERSION = "5.6.0.0";

// The "zone.mget" item of listed zone `index`: every tenth a slave zone with
// masters, the others master zones with a transfer list, so that the agent
// joins typed option elements as it does for real zones.
vevez::Table zone_item(std::size_t index);

// A zone of `records` records (at least the apex's three): the apex with an
// SOA and two NS records, then hosts of two records each (A and AAAA, or MX
// and TXT, alternately); the last host holds one when the count is uneven.
class GeneratedZone {
 public:
  explicit GeneratedZone(std::size_t records);

  std::size_t records() const { return records_; }
  std::size_t nodes() const;
  // The record sets the agent makes of the zone: one per type of a node.
  std::size_t record_sets() const;
  // The "node.mget" item of node `index` (0 is the apex): its name, the
  // zone, and its record lines as the server writes them.
  vevez::Table node_item(std::size_t index) const;

 private:
  std::size_t records_;
};

}  // namespace e2e

#endif  // BENCH_E2E_DATASET_H_
