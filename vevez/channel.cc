/*
 * Turns a call's channel value into a Channel: a value that is not text is refused by its shown
 * form, text containing '#' is split as a literal, and other text goes to the configuration
 * lookup. make_channel builds channels from configuration words. Every path to an addrport runs
 * through make_addrport, so control characters and bad ports fail the same way in a literal and in
 * the configuration.
 */
#include "vevez/channel.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_split.h"
#include "vevez/channelconf.h"
#include "vevez/exceptions.h"

namespace vevez {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> secret_of(std::string_view word) {
  if (word == NO_SECRET) return std::nullopt;
  return std::string(word);
}

// The text forms of numbers (format_double's included), booleans and null.
bool is_scalar_form(std::string_view form) {
  if (form == "True" || form == "False" || form == "None" || form == "inf" || form == "-inf" ||
      form == "nan") {
    return true;
  }
  // Digits, signs, dots and 'e' count as a number form, e.g. "2.5" or "-1e+10"; any other form is
  // shown only by its kind.
  return !form.empty() && form.find_first_not_of("0123456789+-.e") == std::string_view::npos;
}

}  // namespace

ChannelValue ChannelValue::not_text(std::string_view text_form) {
  if (is_scalar_form(text_form)) return ChannelValue(std::string(text_form), Kind::kScalar);
  if (text_form.starts_with('[')) return ChannelValue("a list", Kind::kOther);
  if (text_form.starts_with('{')) return ChannelValue("an object", Kind::kOther);
  return ChannelValue("a value of another type", Kind::kOther);
}

std::string ChannelValue::refusal() const {
  // A scalar's form is the whole refusal, e.g. "5"; a list gives "channel must be text, not a
  // list".
  return kind_ == Kind::kOther ? "channel must be text, not " + text_ : text_;
}

EncryptionPolicy Channel::encryption_policy(EncryptionPolicy asked) const {
  auto it = options.find("encrypt-only");
  // Any non-empty value, even "no", forces REQUIRED; an empty value leaves `asked`.
  if (it != options.end() && !it->second.empty()) return EncryptionPolicy::REQUIRED;
  return asked;
}

Channel make_channel(std::string name, std::string_view addrport_text, std::string_view secret,
                     std::map<std::string, std::string> options) {
  Channel c;
  c.name = std::move(name);
  c.addrport = all_digits(addrport_text) ? make_addrport("127.0.0.1#" + std::string(addrport_text))
                                         : make_addrport(addrport_text);
  c.secret = secret_of(secret);
  c.options = std::move(options);
  return c;
}

Channel channel_from_literal(std::string_view literal) {
  // Fields past the secret are ignored.
  std::vector<std::string> fields =
      absl::StrSplit(absl::string_view(literal.data(), literal.size()), '#');
  // "h#1#s#x" keeps "h", "1" and "s"; "h" alone leaves one field, so no '#' is added below and the
  // port stays 0.
  fields.resize(std::min<std::size_t>(fields.size(), 3));
  Channel c;
  c.name = std::string(LITERAL_CHANNEL_NAME);
  std::string where(fields[0]);
  if (fields.size() > 1) {
    where += '#';
    where += fields[1];
  }
  c.addrport = make_addrport(where);
  // make_addrport has already run, so a literal with a bad port throws before its secret is read.
  if (fields.size() > 2) c.secret = secret_of(fields[2]);
  return c;
}

Channel channelify(const ChannelValue& value) {
  if (!value.is_text()) throw BadChannelValue(value.refusal());
  if (value.text().find('#') != std::string::npos) return channel_from_literal(value.text());
  return find_channel(value.text());
}

}  // namespace vevez
