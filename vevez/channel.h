// A command channel: the server's addrport, an optional shared secret and
// options, resolved from a channel literal ("address#port[#secret]") or from
// a channel name looked up in the channel configuration.
#ifndef VEVEZ_CHANNEL_H_
#define VEVEZ_CHANNEL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vevez/addrport.h"
#include "vevez/encryption.h"

namespace vevez {

inline constexpr std::string_view LITERAL_CHANNEL_NAME = "<literal>";
// A secret written as this text means "no secret".
inline constexpr std::string_view NO_SECRET = "*";

struct Channel {
  std::string name;
  Addrport addrport;
  // Absent means no signing; an empty text is a secret of length 0.
  std::optional<std::string> secret;
  // Options from the configuration file; empty for a literal.
  std::map<std::string, std::string> options;

  // The policy a connection follows: REQUIRED when the option `encrypt-only`
  // has a non-empty value, else `asked`.
  EncryptionPolicy encryption_policy(EncryptionPolicy asked) const;

  friend bool operator==(const Channel&, const Channel&) = default;
};

// A call's channel as it arrived in its credentials: normally text; a value
// of another JSON type is kept as its text form (a number in decimal,
// True/False, None) so it can be reported.
class ChannelValue {
 public:
  ChannelValue(std::string text) : text_(std::move(text)), is_text_(true) {}
  ChannelValue(std::string_view text) : text_(text), is_text_(true) {}
  ChannelValue(const char* text) : text_(text), is_text_(true) {}
  static ChannelValue not_text(std::string text_form) {
    ChannelValue v(std::move(text_form));
    v.is_text_ = false;
    return v;
  }
  bool is_text() const { return is_text_; }
  // The text, or the text form of a value of another type.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool is_text_;
};

// Builds a channel from configuration words. An addrport text of digits only
// is a port on 127.0.0.1; a secret of "*" is absent.
Channel make_channel(std::string name, std::string_view addrport_text,
                     std::string_view secret,
                     std::map<std::string, std::string> options);

// Reads a channel literal: the fields between "#"s are address, port and
// optional secret; later fields are ignored. Named LITERAL_CHANNEL_NAME.
Channel channel_from_literal(std::string_view literal);

// Resolves a call's channel: a value that is not text fails with
// BadChannelValue (detail: its text form); a text containing "#" is a
// literal; any other text is looked up by find_channel (channelconf.h).
Channel channelify(const ChannelValue& value);

}  // namespace vevez

#endif  // VEVEZ_CHANNEL_H_
