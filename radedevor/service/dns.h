// The facade through which every DNS call reaches the command channel. One
// facade serves one call; each operation opens a session of its own, sends
// one request or walks one multi-reply request, and closes the session
// before it returns (a walk: when it ends, fails or is dropped).
#ifndef RADEDEVOR_SERVICE_DNS_H_
#define RADEDEVOR_SERVICE_DNS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radedevor/credentials.h"
#include "radedevor/service/model.h"
#include "tollvane/agent/dns/v1alpha1/common.pb.h"
#include "vevez/session.h"
#include "vevez/value.h"

namespace radedevor {

using RecordSet = tollvane::agent::dns::v1alpha1::RecordSet;

// The items of one multi-reply request, handed out one at a time. The
// session opens when the first item is asked for and closes after the last
// one, on a failure, or when the walk is dropped.
class ItemWalk {
 public:
  ItemWalk(vevez::ChannelValue channel, vevez::Table data);
  ItemWalk(ItemWalk&&) noexcept;
  ~ItemWalk();

  // The next item, or nullopt once the walk has ended.
  std::optional<vevez::Table> next();

 private:
  struct Open;
  vevez::ChannelValue channel_;
  vevez::Table data_;
  std::unique_ptr<Open> open_;
  bool done_ = false;
};

// The zones of every view, read lazily: a view's zones are asked for only
// when the caller wants the next zone. While a view's zones are walked, the
// walk of the views stays open in a session of its own.
class ZoneWalk {
 public:
  explicit ZoneWalk(vevez::ChannelValue channel);

  // The next zone of a type the agent handles, or nullopt at the end. A
  // failure closes both sessions and ends the walk.
  std::optional<Zone> next();

 private:
  std::optional<Zone> advance();

  vevez::ChannelValue channel_;
  std::optional<ItemWalk> views_;  // absent once the walk has ended
  std::optional<ItemWalk> zones_;
};

class RadeDevor {
 public:
  // Sends nothing.
  explicit RadeDevor(const RadeDevorCredentials& credentials);

  // An open session on the call's channel; failures of the opening are
  // mapped to StatusError (unknown channel, other channel failures, refused
  // connection, stream ended in the handshake).
  vevez::SessionScope connect() const;
  // One request: `_data` = "type" = method, then `members` in order. Returns
  // the reply's `_data`; an error reply fails with vevez::Error.
  vevez::Table call(std::string_view method, const vevez::Table& members = {}) const;
  // One multi-reply request, walked lazily.
  ItemWalk sequence(std::string_view method, const vevez::Table& members = {}) const;

  ZoneId create_zone(const Zone& zone) const;
  // Drops the options an update does not accept, guards the promotion of
  // an empty slave zone, updates, and reads the zone back (nullopt when its
  // type is not one the agent handles).
  std::optional<Zone> update_zone(Zone zone) const;
  void delete_zone(const ZoneId& zone_id) const;
  // nullopt when the zone's type is not one the agent handles.
  std::optional<Zone> get_zone(const ZoneId& zone_id) const;
  // View names in the server's order, "default" given as "".
  std::vector<std::string> list_views() const;
  ZoneWalk list_zones() const;
  std::vector<Node> list_nodes(const ZoneId& zone_id) const;
  // The empty name is sent as "@".
  Node get_node(std::string_view node_name, const ZoneId& zone_id) const;
  // An error reply fails with StatusError UNKNOWN "Unable to update zone: ...".
  void update_zone_data(const ZoneUpdate& update, const ZoneId& zone_id) const;
  // The reply's "version", or nullopt when it has none.
  std::optional<std::string> get_version() const;
  // The apex SOA set (one record of seven fields), or nullopt when the apex
  // cannot be read or has no SOA.
  std::optional<RecordSet> get_soa_record(const ZoneId& zone_id) const;
  // The SOA MINIMUM field, or nullopt as get_soa_record.
  std::optional<std::int64_t> get_minimum_ttl(const ZoneId& zone_id) const;

 private:
  vevez::ChannelValue channel_;
};

// The channel of a call's credentials as the session connect takes it.
vevez::ChannelValue channel_value(const RadeDevorCredentials& credentials);

// How a channel is named in status texts and log records: never with its
// secret.
std::string shown_channel(const vevez::ChannelValue& channel);

// Keeps, in order, only "unset" and the zone options an update may carry
// (the create-zone schema's properties other than "type" and "view").
void format_zone_fields_for_update(OptionValue& fields);

}  // namespace radedevor

#endif  // RADEDEVOR_SERVICE_DNS_H_
