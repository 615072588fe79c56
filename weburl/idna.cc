/*
 * Converts a domain to ASCII label by label. Three other full-stop forms are first turned into
 * '.'. A plain ASCII label without an "xn--" prefix is only lower-cased; every other label goes
 * through libidn2. The joined result is then checked for emptiness and forbidden domain code
 * points.
 */
#include "weburl/idna.h"

#include <idn2.h>

#include <memory>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "weburl/host.h"
#include "weburl/url.h"

namespace weburl {

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

// Labels starting "xn--" in any case go to libidn2 even when they are ASCII, so their encoded part
// is checked there.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string label_to_ascii(std::string_view label) {
  // Empty labels stay empty, so "a..b" and a trailing dot pass through unchanged.
  if (label.empty()) return std::string();
  if (is_ascii(label) && !starts_with_ace_prefix(label)) return ascii_lower(label);
  // libidn2 reads a C string, which would end the label early at a NUL.
  if (label.find('\0') != std::string_view::npos) throw ParseError(kInvalidDomainCharacter);
  const std::string input(label);
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL);
  // The owner frees the libidn2 buffer on the error path as well as on success.
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK) {
    throw ParseError(kInvalidInternationalDomain);
  }
  return ascii_lower(owned.get());
}

}  // namespace

std::string domain_to_ascii(std::string_view domain) {
  // UTS #46 maps three more code points to the full stop that ends a label.
  const std::string dotted =
      absl::StrReplaceAll(absl::string_view(domain.data(), domain.size()),
                          {{"\xE3\x80\x82", "."}, {"\xEF\xBC\x8E", "."}, {"\xEF\xBD\xA1", "."}});
  // StrSplit keeps empty labels and StrJoin restores one dot between each, so only the labels
  // themselves change.
  std::string result = absl::StrJoin(
      absl::StrSplit(dotted, '.'), ".", [](std::string* out, absl::string_view label) {
        out->append(label_to_ascii(std::string_view(label.data(), label.size())));
      });
  // The result is empty only when there were no dots and the single label came back empty.
  if (result.empty()) throw ParseError(kEmptyHost);
  // ASCII labels skip libidn2, so a decoded "a%00b" reaches this loop and is refused for its 0x00.
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      throw ParseError(kInvalidDomainCharacter);
    }
  }
  return result;
}

}  // namespace weburl
