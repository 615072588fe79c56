// e2e_standin: the command-channel server the end-to-end benchmark runs the
// agent against. It answers "version", lists one view and `--zones`
// generated zones, and walks the `--records` records of the generated record
// zone in batches. It prints its channel literal as one line on standard
// output and serves until standard input ends, so it never outlives the
// driver that holds the other end of that pipe.
#include <malloc.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "bench/e2e/dataset.h"
#include "bench/e2e/generated_sequence.h"
#include "testing/ccserver.h"
#include "vevez/message.h"

namespace {

using vevez::Table;

// Serves a sequence only for the one `key` it holds; anything else is the
// error reply a server gives for a zone or view it does not have.
testutil::CcHandler only_for(std::string key, std::string_view expected, testutil::CcHandler walk) {
  return [key = std::move(key), expected = std::string(expected), walk = std::move(walk)](
             testutil::CcPeer& peer, const Table& request) {
    const std::string* value = request.table("_data")->binary(key);
    if (value == nullptr || *value != expected) {
      peer.send(vevez::error(request, "not found"));
      return;
    }
    walk(peer, request);
  };
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Command-channel stand-in serving a generated zone listing and record zone."};
  std::size_t zones = 100000;
  std::size_t records = 200000;
  std::string secret = "e2e-bench";
  app.add_option("--zones", zones, "zones in the zone listing")->check(CLI::PositiveNumber);
  app.add_option("--records", records, "records of the generated record zone");
  app.add_option("--secret", secret, "the channel's shared secret");
  CLI11_PARSE(app, argc, argv);
  // glibc hands the freed memory of a serving thread's arena back at once
  // (a madvise that flushes the TLB of every CPU) and faults it in again for
  // the next reply, until its thresholds have adapted: the stand-in's first
  // two walks of a large zone took several times as long as the third.
  // Fixed thresholds make every walk cost the same, whichever is measured
  // first.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);

  const e2e::GeneratedZone zone(records);
  testutil::CcServerOptions options;
  options.secret = secret;
  // Nothing reads the messages back, and keeping them all grows without end.
  options.record = false;
  testutil::CcServer server(options);
  server.on("version", testutil::reply_with(Table{{"version", e2e::SERVER_VERSION}}));
  server.on("view.mget", e2e::generated_sequence(1, [](std::size_t) {
              return Table{{"name", e2e::VIEW}};
            }));
  server.on("zone.mget",
            only_for("view", e2e::VIEW, e2e::generated_sequence(zones, e2e::zone_item)));
  server.on("node.mget", only_for("zone", e2e::RECORD_ZONE,
                                  e2e::generated_sequence(zone.nodes(), [zone](std::size_t i) {
                                    return zone.node_item(i);
                                  })));
  std::cout << server.channel() << std::endl;

  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
