// The facade through which every DNS call reaches the command channel. One
// facade serves one call; each operation opens a session of its own, sends
// one request or walks one multi-reply request, and closes the session
// before it returns (a walk: when it ends, fails or is dropped). A facade
// made for a call stops waiting on the channel once the call's client has
// gone (cancelled, or past its deadline).
#ifndef RADEDEVOR_SERVICE_DNS_H_
#define RADEDEVOR_SERVICE_DNS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentutils/authcontext.h"
#include "radedevor/credentials.h"
#include "radedevor/service/model.h"
#include "radedevor/service/node_list.h"
#include "tollvane/agent/dns/v1alpha1/common.pb.h"
#include "vevez/session.h"
#include "vevez/stop.h"
#include "vevez/value.h"

namespace radedevor {

using RecordSet = tollvane::agent::dns::v1alpha1::RecordSet;

// The most records one call collects from a zone's nodes before it answers
// (a node without records counts as one), and the most views. It keeps a
// sequence that never ends from growing the agent without bound while
// leaving room for zones of several million records.
inline constexpr std::size_t MAX_COLLECTED_RECORDS = 4'000'000;

// The items of one multi-reply request, handed out one at a time. The
// session opens when the first item is asked for and closes after the last
// one, on a failure, or when the walk is dropped. `stop` runs as each item
// is asked for and while each round trip waits.
class ItemWalk {
 public:
  ItemWalk(vevez::ChannelValue channel, vevez::Table data, vevez::StopCheck stop);
  ItemWalk(ItemWalk&&) noexcept;
  ~ItemWalk();

  // The next item, or nullopt once the walk has ended. `while_waiting`
  // runs as vevez::Reader::next runs it: only while a request is out.
  std::optional<vevez::Table> next(const std::function<void()>& while_waiting = nullptr);

 private:
  struct Open;
  vevez::ChannelValue channel_;
  vevez::Table data_;
  vevez::StopCheck stop_;
  std::unique_ptr<Open> open_;
  bool done_ = false;
};

// The zones of every view, read lazily: a view's zones are asked for only
// when the caller wants the next zone. While a view's zones are walked, the
// walk of the views stays open in a session of its own.
class ZoneWalk {
 public:
  ZoneWalk(vevez::ChannelValue channel, vevez::StopCheck stop);

  // The next zone of a type the agent handles, or nullopt at the end. A
  // failure closes both sessions and ends the walk.
  std::optional<Zone> next();

 private:
  std::optional<Zone> advance();

  vevez::ChannelValue channel_;
  vevez::StopCheck stop_;
  std::optional<ItemWalk> views_;  // absent once the walk has ended
  std::optional<ItemWalk> zones_;
};

class RadeDevor {
 public:
  // Sends nothing. `stop` (see vevez::StopCheck) runs before each session
  // opens, as each walked item is asked for, and while each reply is
  // awaited. `record_limit` bounds list_nodes and list_views.
  explicit RadeDevor(const RadeDevorCredentials& credentials, vevez::StopCheck stop = nullptr,
                     std::size_t record_limit = MAX_COLLECTED_RECORDS);
  // The facade of a call served with credentials: stops with call_stop_check.
  explicit RadeDevor(const agentutils::CallContext& call);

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
  // View names in the server's order, "default" given as "". More than the
  // record limit of views fails with StatusError RESOURCE_EXHAUSTED.
  std::vector<std::string> list_views() const;
  ZoneWalk list_zones() const;
  // Every node of the zone. More records than the record limit fail with
  // StatusError RESOURCE_EXHAUSTED "zone too large: more than N records".
  NodeList list_nodes(const ZoneId& zone_id) const;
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
  vevez::StopCheck stop_;
  std::size_t record_limit_;
};

// A stop check that fails once the call's client has gone: StatusError
// DEADLINE_EXCEEDED when its deadline has passed, CANCELLED otherwise. It
// notices within 10 ms of a check, from 10 ms into the call on. The call
// must outlive the check.
vevez::StopCheck call_stop_check(const agentutils::CallContext& call);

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
