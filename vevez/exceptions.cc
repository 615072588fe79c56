/*
 * Builds an exception's message from a fixed text and an optional detail, and keeps both parts
 * apart.
 */
#include "vevez/exceptions.h"

namespace vevez {
namespace {

// For example, fixed "bad" with detail "x" reads "bad: x" unless error_kind, which gives "x"
// alone.
std::string text_of(const char* fixed, const std::optional<std::string>& detail, bool error_kind) {
  if (!detail || detail->empty()) return fixed;
  if (error_kind) return *detail;
  return std::string(fixed) + ": " + *detail;
}

}  // namespace

CCException::CCException(const char* kind, const char* fixed, std::optional<std::string> detail,
                         bool error_kind)
    : std::runtime_error(text_of(fixed, detail, error_kind)),
      kind_(kind),
      fixed_(fixed),
      detail_(std::move(detail)) {}

}  // namespace vevez
