/*
 * Starts a real in-process server built with catalog's add_service. It checks that
 * ListSupportedProviders returns the single fixed provider whatever credentials header the call
 * carries.
 */
#include "radedevor/apis/catalog.h"

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

namespace radedevor::apis::catalog {
namespace {

namespace v1alpha1 = tollvane::agent::catalog::v1alpha1;

TEST(CatalogServiceTest, ListSupportedProvidersNamesTheOneProvider) {
  grpc::ServerBuilder builder;
  add_service(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  auto stub = v1alpha1::Catalog::NewStub(server->InProcessChannel(grpc::ChannelArguments()));

  // The credentials header is irrelevant to this call, whatever it holds.
  const std::vector<std::vector<std::pair<std::string, std::string>>> header_cases = {
      {},
      {{"x-cl-credentials", "{not json"}},
      {{"x-cl-credentials", R"({"channel": "_default"})"}},
  };
  for (const auto& headers : header_cases) {
    // The trace label is the header value, or "no header" for the empty case.
    SCOPED_TRACE(headers.empty() ? "no header" : headers[0].second);
    grpc::ClientContext context;
    for (const auto& [key, value] : headers) context.AddMetadata(key, value);
    v1alpha1::ListSupportedProvidersResponse response;
    grpc::Status status = stub->ListSupportedProviders(
        &context, v1alpha1::ListSupportedProvidersRequest(), &response);
    ASSERT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
    ASSERT_EQ(response.providers_size(), 1);
    EXPECT_EQ(response.providers(0).name(), "VuzaZivi");
    EXPECT_EQ(response.providers(0).id(), "vuzazivi.v1");
  }
  // The server is shut down before it is destroyed at the end of the test.
  server->Shutdown();
}

}  // namespace
}  // namespace radedevor::apis::catalog
