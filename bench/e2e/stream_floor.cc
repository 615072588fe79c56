/*
 * Serves a fixed list of ListRecordSets responses from an insecure gRPC server on a loopback port
 * the system picks. The service owns the sets and replays all of them through a BatchedWriter to
 * every call, ignoring the request.
 */
#include "bench/e2e/stream_floor.h"

#include <stdexcept>
#include <utility>

#include "radedevor/apis/dns/batched_writer.h"

namespace e2e {

namespace dns = tollvane::agent::dns::v1alpha1;

class StreamFloor::Service final : public dns::Records::Service {
 public:
  explicit Service(Sets sets) : sets_(std::move(sets)) {}

  grpc::Status ListRecordSets(grpc::ServerContext*, const dns::ListRecordSetsRequest*,
                              grpc::ServerWriter<dns::ListRecordSetsResponse>* writer) override {
    radedevor::apis::dns::BatchedWriter<dns::ListRecordSetsResponse> batched(writer);
    for (const dns::ListRecordSetsResponse& set : sets_) {
      // A failed write ends the stream early, and the call still returns OK.
      if (!batched.write(set)) break;
    }
    return grpc::Status::OK;
  }

 private:
  const Sets sets_;
};

StreamFloor::StreamFloor(Sets sets) : service_(std::make_unique<Service>(std::move(sets))) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port. gRPC fills this variable in during BuildAndStart,
  // and it stays 0 if binding failed.
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (server_ == nullptr || port == 0) {
    throw std::runtime_error("the bare stream server cannot listen");
  }
  address_ = "127.0.0.1:" + std::to_string(port);
}

// server_ is declared after service_, so it is destroyed before the service it serves.
StreamFloor::~StreamFloor() { server_->Shutdown(); }

}  // namespace e2e
