// Feeds channel.conf texts to the parser; format failures are expected,
// anything else escaping is a fault, and so is a failure text that holds
// anything of the input (a mistyped secret may sit in any column).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vevez/channelconf.h"
#include "vevez/exceptions.h"

namespace {

// Removes `prefix` and then a run of at least one digit from the front of `text`.
bool strip_number_after(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  text.remove_prefix(digits);
  return digits > 0;
}

// Whether `text` is one of the parser's fixed failure texts, placed by its
// line number only.
bool is_fixed_failure_text(std::string_view text) {
  const std::size_t in = text.rfind(" in ");
  if (in == std::string_view::npos) return false;
  std::string_view place = text.substr(in);
  if (!strip_number_after(place, " in line ") || !place.empty()) return false;
  std::string_view mistake = text.substr(0, in);
  for (std::string_view fixed :
       {"channel.conf format error: too few fields", "channel.conf: no closing quotation",
        "channel.conf: no escaped character", "channel.conf: port is not a decimal integer",
        "channel.conf: scope id is not a decimal integer",
        "channel.conf: address holds a control character"}) {
    if (mistake == fixed) return true;
  }
  return strip_number_after(mistake, "channel.conf format error: bad option: field ") &&
         mistake == " has no \"=\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const vevez::ChannelConf conf = vevez::ChannelConf::parse(text);
    for (const auto& [name, channel] : conf.channels()) {
      if (channel.name != name) __builtin_trap();
      (void)channel.addrport.sending_sockaddr();
    }
  } catch (const vevez::BadChannelConf& e) {
    if (!is_fixed_failure_text(e.what())) __builtin_trap();
  } catch (const vevez::CCException&) {
    __builtin_trap();
  } catch (const std::invalid_argument& e) {
    if (!is_fixed_failure_text(e.what())) __builtin_trap();
  }
  return 0;
}
