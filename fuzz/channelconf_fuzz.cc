// Feeds channel.conf texts to the parser; format failures are expected,
// anything else escaping is a fault.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "vevez/channelconf.h"
#include "vevez/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const vevez::ChannelConf conf = vevez::ChannelConf::parse(text);
    for (const auto& [name, channel] : conf.channels()) {
      if (channel.name != name) __builtin_trap();
      (void)channel.addrport.sending_sockaddr();
    }
  } catch (const vevez::CCException&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
