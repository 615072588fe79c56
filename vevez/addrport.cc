#include "vevez/addrport.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "vevez/control_characters.h"

namespace vevez {
namespace {

// The failure names the field only: in a mistyped channel.conf line the text
// after "#" can be a pasted secret.
std::uint64_t parse_decimal(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto res = std::from_chars(text.data(), end, value);
  if (text.empty() || res.ec != std::errc() || res.ptr != end) {
    throw std::invalid_argument(std::string(what) + " is not a decimal integer");
  }
  return value;
}

// A C string of the address would end at a NUL and connect to the part
// before it; no other control character belongs in an address either.
void refuse_control_characters(std::string_view host) {
  if (first_control_character(host)) {
    throw std::invalid_argument("address holds a control character");
  }
}

}  // namespace

Addrport make_addrport(std::string_view text) {
  Addrport a;
  std::string_view host = text;
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    host = text.substr(0, hash);
    a.port = parse_decimal(text.substr(hash + 1), "port");
  }
  refuse_control_characters(host);
  if (text.find(':') == std::string_view::npos) {
    a.family = Addrport::Family::kIPv4;
    a.address = std::string(host);
    return a;
  }
  a.family = Addrport::Family::kIPv6;
  const std::size_t pct = host.find('%');
  if (pct != std::string_view::npos) {
    a.scope_id = parse_decimal(host.substr(pct + 1), "scope id");
    host = host.substr(0, pct);
  }
  a.address = std::string(host);
  return a;
}

Addrport Addrport::sending_sockaddr() const {
  Addrport out = *this;
  if (family == Family::kIPv4 && address == "0.0.0.0") out.address = "127.0.0.1";
  if (family == Family::kIPv6 && address == "::") out.address = "::1";
  return out;
}

std::uint16_t Addrport::checked_port() const {
  if (port > std::numeric_limits<std::uint16_t>::max()) {
    throw std::out_of_range("port out of range: " + std::to_string(port));
  }
  return static_cast<std::uint16_t>(port);
}

std::uint32_t Addrport::checked_scope_id() const {
  if (scope_id > std::numeric_limits<std::uint32_t>::max()) {
    throw std::out_of_range("scope id out of range: " + std::to_string(scope_id));
  }
  return static_cast<std::uint32_t>(scope_id);
}

}  // namespace vevez
