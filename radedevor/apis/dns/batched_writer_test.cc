#include "radedevor/apis/dns/batched_writer.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"

namespace radedevor::apis::dns {
namespace {

namespace v1alpha1 = tollvane::agent::dns::v1alpha1;

struct Stream {
  std::size_t data_bytes;  // of each set's one record
  int sets;
};

// Streams as many sets as the zone id's number says, named by their index.
class CountingService final : public v1alpha1::Records::Service {
 public:
  explicit CountingService(std::size_t data_bytes) : data_(data_bytes, 'x') {}

  grpc::Status ListRecordSets(
      grpc::ServerContext*, const v1alpha1::ListRecordSetsRequest* request,
      grpc::ServerWriter<v1alpha1::ListRecordSetsResponse>* writer) override {
    BatchedWriter<v1alpha1::ListRecordSetsResponse> batched(writer);
    const int count = std::stoi(request->zone_id());
    for (int i = 0; i < count; ++i) {
      v1alpha1::ListRecordSetsResponse response;
      response.mutable_record_set()->set_name(std::to_string(i));
      response.mutable_record_set()->add_data()->add_fields(data_);
      if (!batched.write(response)) return grpc::Status::CANCELLED;
    }
    return grpc::Status::OK;
  }

 private:
  std::string data_;
};

// Over TCP: the in-process transport holds nothing back.
class BatchedWriterTest : public ::testing::TestWithParam<Stream> {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    stub_ = v1alpha1::Records::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                                           grpc::InsecureChannelCredentials()));
  }
  void TearDown() override { server_->Shutdown(); }

  // Reads a stream of `count` sets, pausing after the first `pause_after`,
  // and expects each in order and an OK status.
  void expect_every_set(int count, int pause_after) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    v1alpha1::ListRecordSetsRequest request;
    request.set_zone_id(std::to_string(count));
    auto reader = stub_->ListRecordSets(&context, request);
    v1alpha1::ListRecordSetsResponse response;
    int read = 0;
    while (reader->Read(&response)) {
      ASSERT_EQ(response.record_set().name(), std::to_string(read));
      if (++read == pause_after) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const grpc::Status status = reader->Finish();
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(read, count);
  }

  CountingService service_{GetParam().data_bytes};
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<v1alpha1::Records::Stub> stub_;
};

TEST_P(BatchedWriterTest, EveryMessageArrivesInOrder) {
  for (int count : {0, 1, 2, 7, GetParam().sets}) {
    SCOPED_TRACE(count);
    expect_every_set(count, -1);
  }
}

// A client that stops reading fills the window; the writer must wait for it
// and go on, not leave what it holds unsent.
TEST_P(BatchedWriterTest, ClientThatPausesGetsEveryMessage) {
  const int sets = GetParam().sets;
  for (int pause_after : {1, sets / 2}) {
    SCOPED_TRACE(pause_after);
    expect_every_set(sets, pause_after);
  }
}

// Small sets make many per batch; sets larger than a batch make each write
// flush. Each stream is several times the client's first window.
INSTANTIATE_TEST_SUITE_P(SetSizes, BatchedWriterTest,
                         ::testing::Values(Stream{10, 20000}, Stream{100, 3000},
                                           Stream{40000, 100}));

}  // namespace
}  // namespace radedevor::apis::dns
