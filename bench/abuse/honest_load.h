// The honest heavy work of one client host, 127.0.0.1, sent to the agent all
// at once until a time limit: small calls from a pool of threads, large
// change batches, and listings of a large zone, each thread on a connection
// of its own; and what each kind of call ended with.
#ifndef BENCH_ABUSE_HONEST_LOAD_H_
#define BENCH_ABUSE_HONEST_LOAD_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

namespace abuse {

struct HonestLoad {
  int port = 0;
  // The stand-in that walks e2e::RECORD_ZONE, and the one that reads and
  // updates the small zone (channel literals).
  std::string listing_channel;
  std::string zone_channel;
  // The record zone's records, which each listing checks it got.
  std::size_t zone_records = 0;
  // Threads that alternate GetAgent and GetZone with a pause between calls.
  int small_threads = 12;
  std::chrono::milliseconds small_deadline{3000};
  std::chrono::milliseconds small_pause{100};
  // Threads that send CreateChanges requests of `upload_bytes` one after another.
  int uploaders = 2;
  std::size_t upload_bytes = 3584 * 1024;
  std::chrono::milliseconds upload_deadline{30000};
  // Threads that list the record zone one listing after another.
  int listers = 1;
  std::chrono::milliseconds listing_deadline{60000};
  // What a thread waits after a failed call, as a client backs off, so that
  // a refused client does not spin.
  std::chrono::milliseconds failure_pause{200};
  std::chrono::seconds length{60};
};

// How the calls of one kind ended; safe to add to from several threads.
class Outcomes {
 public:
  // Counts one call; the message is kept when it is the first of its code.
  void add(grpc::StatusCode code, std::string_view message);
  // "120 OK, 3 DEADLINE_EXCEEDED, 0 UNAVAILABLE, 0 RESOURCE_EXHAUSTED, 1 other",
  // then the first message of each failing code.
  std::string summary() const;

 private:
  mutable std::mutex mu_;
  std::map<grpc::StatusCode, int> counts_;
  std::map<grpc::StatusCode, std::string> first_message_;
};

// Runs `load` until its length has passed or `stop` is set; a call under
// way then ends by its deadline. The outcomes by kind of call; a listing
// that ends OK short of the zone's records counts as DATA_LOSS.
std::map<std::string, Outcomes> run_honest_load(const HonestLoad& load,
                                                const std::atomic<bool>& stop);

}  // namespace abuse

#endif  // BENCH_ABUSE_HONEST_LOAD_H_
