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

// A call's channel as it arrived in its credentials: normally text. A value
// of another JSON type is kept only in a form that is safe to show: a scalar
// as its text form (a number in decimal, True/False, None), a list or an
// object as its kind alone, since either can hold a literal with its secret.
class ChannelValue {
 public:
  ChannelValue(std::string text) : text_(std::move(text)), kind_(Kind::kText) {}
  ChannelValue(std::string_view text) : text_(text), kind_(Kind::kText) {}
  ChannelValue(const char* text) : text_(text), kind_(Kind::kText) {}
  // A value of another type given by its text form: the form of a scalar is
  // kept; a list ("[...]") becomes "a list", an object ("{...}") "an
  // object", and any other form "a value of another type".
  static ChannelValue not_text(std::string_view text_form);

  bool is_text() const { return kind_ == Kind::kText; }
  // The text, or the shown form of a value of another type.
  const std::string& text() const { return text_; }
  // Why a value that is not text cannot name a channel: a scalar's text
  // form, else "channel must be text, not <its kind>".
  std::string refusal() const;

 private:
  enum class Kind { kText, kScalar, kOther };
  ChannelValue(std::string shown, Kind kind) : text_(std::move(shown)), kind_(kind) {}

  std::string text_;
  Kind kind_;
};

// Builds a channel from configuration words. An addrport text of digits only
// is a port on 127.0.0.1; a secret of "*" is absent.
Channel make_channel(std::string name, std::string_view addrport_text, std::string_view secret,
                     std::map<std::string, std::string> options);

// Reads a channel literal: the fields between "#"s are address, port and
// optional secret; later fields are ignored. Named LITERAL_CHANNEL_NAME.
Channel channel_from_literal(std::string_view literal);

// Resolves a call's channel: a value that is not text fails with
// BadChannelValue (detail: its refusal()); a text containing "#" is a
// literal; any other text is looked up by find_channel (channelconf.h).
Channel channelify(const ChannelValue& value);

}  // namespace vevez

#endif  // VEVEZ_CHANNEL_H_
