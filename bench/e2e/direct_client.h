// The requests the agent sends, sent straight to the stand-in with the
// project's own command-channel client: the baseline the agent's figures
// are compared with.
#ifndef BENCH_E2E_DIRECT_CLIENT_H_
#define BENCH_E2E_DIRECT_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace e2e {

// One "version" request on a connection opened and closed for it, as the
// agent serves GetVersion; throws unless the reply holds the stand-in's
// version.
void direct_version(const std::string& channel);

// What the node walk of the record zone gave.
struct WalkCount {
  std::size_t nodes = 0;
  std::size_t records = 0;
  // The record lines as a zone file holds them, each with its line feed.
  std::size_t text_bytes = 0;
};

// The "node.mget" walk the agent sends for ListRecordSets of the record
// zone, to its end; throws when `limit` passes first.
WalkCount walk_record_zone(const std::string& channel, std::chrono::milliseconds limit);

}  // namespace e2e

#endif  // BENCH_E2E_DIRECT_CLIENT_H_
