// The command-channel failure family. Every protocol failure the client
// detects is one kind deriving directly from CCException, so a handler can
// catch a single kind or the whole family. A failure is immutable once made.
#ifndef VEVEZ_EXCEPTIONS_H_
#define VEVEZ_EXCEPTIONS_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vevez {

class CCException : public std::runtime_error {
 public:
  // The detail exactly as given when the failure was made, if any.
  const std::optional<std::string>& detail() const { return detail_; }
  // The kind's class name ("BadAuth"), for failure traces.
  const char* kind() const { return kind_; }
  // The kind's fixed text ("bad CC auth").
  const char* fixed_text() const { return fixed_; }

 protected:
  // `error_kind` selects the text rule of server error replies: the detail
  // alone, not prefixed by the fixed text.
  CCException(const char* kind, const char* fixed, std::optional<std::string> detail,
              bool error_kind = false);

 private:
  const char* kind_;
  const char* fixed_;
  std::optional<std::string> detail_;
};

#define VEVEZ_CC_KIND(Name, Text, IsError)                                                      \
  class Name : public CCException {                                                             \
   public:                                                                                      \
    Name() : CCException(#Name, Text, std::nullopt, IsError) {}                                 \
    explicit Name(std::string detail) : CCException(#Name, Text, std::move(detail), IsError) {} \
  };

VEVEZ_CC_KIND(MessageTooBig, "message too big", false)
VEVEZ_CC_KIND(BadResponse, "bad response", false)
VEVEZ_CC_KIND(BadNoncing, "bad noncing", false)
VEVEZ_CC_KIND(NotResponse, "expected response", false)
VEVEZ_CC_KIND(BadVersion, "unknown CC version", false)
VEVEZ_CC_KIND(BadAuth, "bad CC auth", false)
VEVEZ_CC_KIND(UnexpectedEnd, "unexpected end", false)
VEVEZ_CC_KIND(BadForm, "message format error", false)
VEVEZ_CC_KIND(NotSecure, "not secure", false)
VEVEZ_CC_KIND(NeedSecret, "cannot encrypt without a secret", false)
VEVEZ_CC_KIND(Closing, "session closing", false)
VEVEZ_CC_KIND(BadSequence, "sequence format error", false)
VEVEZ_CC_KIND(UnexpectedSequence, "unexpected sequence", false)
VEVEZ_CC_KIND(BadChannelConf, "channel.conf format error", false)
VEVEZ_CC_KIND(BadChannelValue, "bad channel value", false)
VEVEZ_CC_KIND(UnknownChannel, "unknown channel", false)
// A server's error reply; the detail is the server's `err` text as received.
VEVEZ_CC_KIND(Error, "unknown error", true)
VEVEZ_CC_KIND(Timeout, "timeout", false)

#undef VEVEZ_CC_KIND

}  // namespace vevez

#endif  // VEVEZ_EXCEPTIONS_H_
