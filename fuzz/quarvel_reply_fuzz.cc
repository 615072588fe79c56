// The management server's reply decoder on arbitrary bodies: it either
// decodes or throws Failure, and it never accepts a body that is not JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "enlister/failure.h"
#include "enlister/reply.h"

namespace {

template <typename Decode>
void check(std::string_view body, Decode decode) {
  try {
    decode(body);
  } catch (const enlister::Failure&) {
    return;
  }
  // Accepted: a strict reader accepts no less than a plain JSON parse.
  if (!nlohmann::json::accept(body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  check(body, enlister::decode_bootstrap_reply);
  check(body, enlister::decode_verify_reply);
  return 0;
}
