// The one failure of the presentation layer: text or wire data that does not
// follow the rules, with a reason fit to show the person who wrote it.
#ifndef DNSTEXT_ERROR_H_
#define DNSTEXT_ERROR_H_

#include <stdexcept>
#include <string>

namespace dnstext {

// Rejection of a record text that does not follow presentation format or the
// rules of its type; what() is the reason text.
class ParseError : public std::runtime_error {
 public:
  explicit ParseError(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace dnstext

#endif  // DNSTEXT_ERROR_H_
