/*
 * Reads the gRPC library's channelz renderings through its C interface and parses them with
 * nlohmann JSON into socket records and listing pages. The helpers `number` and `counter` accept a
 * value either as a JSON unsigned number or as a decimal string, and `end_of` pulls out one end's
 * base64 address bytes and its port. `ChannelzSockets::refresh` walks every page of servers and
 * every page of each server's sockets. It renders only records it has not seen before and then
 * rebuilds `by_endpoints_`. `counts` looks an id up there and renders that socket again, refusing
 * it when its ends have changed. Every rendering is freed through `Rendering`.
 */
#include "radedevor/transport/channelz.h"

#include <charconv>
#include <memory>

#include <absl/strings/escaping.h>
#include <grpc/grpc.h>
#include <grpc/support/alloc.h>
#include <nlohmann/json.hpp>

#include "radedevor/transport/endpoints.h"

namespace radedevor {
namespace {

using Json = nlohmann::json;

// The library hands out each rendering to be freed by its own allocator.
struct GprFree {
  void operator()(char* text) const { gpr_free(text); }
};
using Rendering = std::unique_ptr<char, GprFree>;

std::optional<Json> parse(std::string_view text) {
  // With exceptions off, malformed text such as "" or "not json" gives a discarded value instead
  // of throwing. Arrays are refused too, since every rendering read here is an object.
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// A counter or id: the library writes 64-bit numbers as strings, and leaves
// out a counter that is zero.
std::optional<std::uint64_t> number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // A negative JSON number is neither unsigned nor a string, so it falls through to nullopt.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` into an unsigned type refuses a leading minus, so "-3" fails. Trailing text fails
  // the end check. "99999999999999999999999" overflows and comes back with an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A counter that is missing or malformed both read as zero.
std::uint64_t counter(const Json& data, const char* key) { return number(data, key).value_or(0); }

// The raw address and port of one end ("local" or "remote").
std::optional<std::pair<std::string, int>> end_of(const Json& socket, const char* key) {
  auto end = socket.find(key);
  if (end == socket.end() || !end->is_object()) return std::nullopt;
  auto tcp = end->find("tcpip_address");
  if (tcp == end->end() || !tcp->is_object()) return std::nullopt;
  auto address = tcp->find("ip_address");
  std::string bytes;
  // Text that is not base64, such as "!!", refuses the whole end.
  if (address == tcp->end() || !address->is_string() ||
      !absl::Base64Unescape(address->get_ref<const std::string&>(), &bytes)) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> port = number(*tcp, "port");
  // A port above 65535, such as 70000, is refused; after this check it fits in an int.
  if (!port || *port > 65535) return std::nullopt;
  return std::pair{std::move(bytes), static_cast<int>(*port)};
}

ChannelzPage parse_page(std::string_view text, const char* list, const char* id_key) {
  ChannelzPage page;
  std::optional<Json> json = parse(text);
  // Unparsable text yields no ids and the default `end` of true, which stops the caller's paging
  // loop.
  if (!json) return page;
  if (auto items = json->find(list); items != json->end() && items->is_array()) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      // A server's id sits in its "ref"; a socket reference is the ref.
      const Json* ref = &item;
      // When there is no "ref" object, the id is read from the item itself.
      if (auto inner = item.find("ref"); inner != item.end() && inner->is_object()) ref = &*inner;
      std::optional<std::uint64_t> id = number(*ref, id_key);
      // Ids above INT64_MAX are dropped, so the cast to a signed id cannot wrap negative.
      if (id && *id <= static_cast<std::uint64_t>(INT64_MAX)) {
        page.ids.push_back(static_cast<std::int64_t>(*id));
      }
    }
  }
  // The library writes "end" on the last page only.
  auto end = json->find("end");
  // A missing or non-boolean "end" reads as false, meaning more pages follow.
  page.end = end != json->end() && end->is_boolean() && end->get<bool>();
  return page;
}

}  // namespace

std::optional<ChannelzSocket> parse_channelz_socket(std::string_view text) {
  std::optional<Json> json = parse(text);
  if (!json) return std::nullopt;
  auto socket = json->find("socket");
  if (socket == json->end() || !socket->is_object()) return std::nullopt;
  auto local = end_of(*socket, "local");
  auto remote = end_of(*socket, "remote");
  // Both ends are required: a listening socket has no remote end, and an in-process connection has
  // no tcpip_address.
  if (!local || !remote) return std::nullopt;
  std::optional<std::string> endpoints =
      endpoints_text(local->first, local->second, remote->first, remote->second);
  if (!endpoints) return std::nullopt;
  // The counts stay zero unless a "data" object is present.
  ChannelzSocket parsed{std::move(*endpoints), local->second, {}};
  if (auto data = socket->find("data"); data != socket->end() && data->is_object()) {
    parsed.counts.started = counter(*data, "streamsStarted");
    parsed.counts.succeeded = counter(*data, "streamsSucceeded");
    parsed.counts.failed = counter(*data, "streamsFailed");
    parsed.counts.messages = counter(*data, "messagesReceived");
  }
  return parsed;
}

ChannelzPage parse_channelz_servers(std::string_view json) {
  return parse_page(json, "server", "serverId");
}

ChannelzPage parse_channelz_sockets(std::string_view json) {
  return parse_page(json, "socketRef", "socketId");
}

void ChannelzSockets::refresh() {
  std::map<std::int64_t, std::string> listed;
  std::int64_t next_server = 0;
  for (bool more_servers = true; more_servers;) {
    // A null rendering ends the listing of servers.
    Rendering servers(grpc_channelz_get_servers(next_server));
    if (!servers) break;
    const ChannelzPage page = parse_channelz_servers(servers.get());
    // An empty page also stops the loop, so a page that has no "end" and no ids cannot loop
    // forever.
    more_servers = !page.end && !page.ids.empty();
    for (std::int64_t server : page.ids) {
      // The next page starts one past the largest id seen; for example, ids 1 and 12 give 13.
      next_server = std::max(next_server, server + 1);
      std::int64_t next = 0;
      for (bool more = true; more;) {
        Rendering listing(grpc_channelz_get_server_sockets(server, next, 0));
        if (!listing) break;
        const ChannelzPage sockets = parse_channelz_sockets(listing.get());
        more = !sockets.end && !sockets.ids.empty();
        for (std::int64_t id : sockets.ids) {
          next = std::max(next, id + 1);
          // A record listed at the last refresh keeps its known ends, even empty ones, without
          // being rendered again. The node is moved rather than copied.
          if (auto known = listed_.find(id); known != listed_.end()) {
            listed.insert(listed_.extract(known));
            continue;
          }
          // The entry is made empty before rendering. A record that cannot be rendered, or that
          // has another local port, stays listed with no ends and is skipped at later refreshes.
          std::string& endpoints = listed[id];
          Rendering rendered(grpc_channelz_get_socket(id));
          if (!rendered) continue;
          std::optional<ChannelzSocket> socket = parse_channelz_socket(rendered.get());
          if (socket && socket->local_port == port_) endpoints = std::move(socket->endpoints);
        }
      }
    }
  }
  // Records no longer listed drop out here, because `listed` started empty.
  listed_ = std::move(listed);
  by_endpoints_.clear();
  for (const auto& [id, endpoints] : listed_) {
    if (!endpoints.empty()) by_endpoints_[endpoints] = id;  // ids ascend: the newest stays
  }
}

std::optional<StreamCounts> ChannelzSockets::counts(const std::string& endpoints) {
  auto it = by_endpoints_.find(endpoints);
  if (it == by_endpoints_.end()) return std::nullopt;
  // The socket is rendered afresh so that its counts are current.
  Rendering rendered(grpc_channelz_get_socket(it->second));
  std::optional<ChannelzSocket> socket;
  if (rendered) socket = parse_channelz_socket(rendered.get());
  // Nullopt comes back when the record can no longer be rendered or parsed, or when its ends
  // differ from those asked for.
  if (!socket || socket->endpoints != endpoints) return std::nullopt;
  return socket->counts;
}

}  // namespace radedevor
