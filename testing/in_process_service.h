// A test fixture that serves the services one registration function adds on
// an in-process gRPC server, with a client stub of one of them.
#ifndef TESTING_IN_PROCESS_SERVICE_H_
#define TESTING_IN_PROCESS_SERVICE_H_

#include <memory>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

namespace testutil {

template <typename Service, void (*AddService)(grpc::ServerBuilder&)>
class InProcessServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    AddService(builder);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    stub_ = Service::NewStub(server_->InProcessChannel(grpc::ChannelArguments()));
  }
  void TearDown() override { server_->Shutdown(); }

  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<typename Service::Stub> stub_;
};

}  // namespace testutil

#endif  // TESTING_IN_PROCESS_SERVICE_H_
