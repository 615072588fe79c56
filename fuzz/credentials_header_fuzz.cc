// The x-cl-credentials header is client input: reading it may fail only with
// the failures the call pipeline maps, never crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "agentutils/authcontext.h"
#include "radedevor/credentials.h"
#include "radedevor/logging/log.h"
#include "radedevor/status_error.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  radedevor::configure_logging(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  agentutils::Metadata metadata;
  metadata.emplace(grpc::string_ref("x-cl-credentials"), grpc::string_ref(value));
  try {
    radedevor::RadeDevorCredentials credentials = radedevor::RadeDevorContext::auth(metadata);
    (void)credentials.channel.dump();
  } catch (const radedevor::StatusError&) {
  } catch (const std::runtime_error&) {
    // A JSON value without a top-level "channel": an unexpected failure the
    // pipeline answers with a trace id.
  }
  return 0;
}
