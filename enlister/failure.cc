#include "enlister/failure.h"

#include <cstdio>
#include <utility>

#include "absl/strings/str_replace.h"
#include "weburl/percent_encode.h"

namespace enlister {

Failure::Failure(std::string message) { chain_.push_back(std::move(message)); }

Failure::Failure(std::string message, const Failure& cause) {
  chain_.reserve(cause.chain_.size() + 1);
  chain_.push_back(std::move(message));
  chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
}

std::vector<std::string> Failure::causes() const {
  return std::vector<std::string>(chain_.begin() + 1, chain_.end());
}

namespace {

// Appends `text` with every line after the first indented by `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  const std::string line_break = "\n" + std::string(indent);
  out += absl::StrReplaceAll(absl::string_view(text.data(), text.size()), {{"\n", line_break}});
}

}  // namespace

std::string format_report(const Failure& failure) {
  std::string out = "Error: " + failure.message() + "\n";
  std::vector<std::string> causes = failure.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    ";
    append_indented(out, causes.front(), "    ");
    out += "\n";
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%5zu: ", i);
    out += number;
    append_indented(out, causes[i], "       ");
    out += "\n";
  }
  return out;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  // The URL library's decoder replaces each maximal ill-formed subpart.
  std::string out;
  for (char32_t cp : weburl::utf8_to_code_points(bytes)) weburl::append_utf8(out, cp);
  return out;
}

}  // namespace enlister
