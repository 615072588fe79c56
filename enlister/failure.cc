#include "enlister/failure.h"

#include <cstdio>
#include <utility>

#include "absl/strings/str_replace.h"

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

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or the length
// of its maximal ill-formed prefix negated (at least -1).
int utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    unsigned char c = b(i);
    if (c < lo || c > hi) return -i;
    lo = 0x80;
    hi = 0xbf;
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    int n = utf8_sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out += "\xef\xbf\xbd";
      bytes.remove_prefix(-n);
    }
  }
  return out;
}

}  // namespace enlister
