// A bare gRPC server that holds a record-set listing ready and streams it
// as the agent writes its own streams: the least time those sets take to
// reach the same client, whatever an agent does before it sends them. It
// runs in a process of its own (e2e_stream_floor), so that it shares no
// gRPC threads and no allocator with the client that measures it.
#ifndef BENCH_E2E_STREAM_FLOOR_H_
#define BENCH_E2E_STREAM_FLOOR_H_

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"

namespace e2e {

class StreamFloor {
 public:
  using Sets = std::vector<tollvane::agent::dns::v1alpha1::ListRecordSetsResponse>;

  // Listens on a free port of 127.0.0.1; every ListRecordSets call there
  // gets `sets`, whatever it asks for.
  explicit StreamFloor(Sets sets);
  ~StreamFloor();
  StreamFloor(const StreamFloor&) = delete;
  StreamFloor& operator=(const StreamFloor&) = delete;

  const std::string& address() const { return address_; }

 private:
  class Service;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
};

}  // namespace e2e

#endif  // BENCH_E2E_STREAM_FLOOR_H_
