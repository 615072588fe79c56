/*
 * Talks to a DNS service over vevez sessions to create, update, delete and read zones, views and
 * nodes. RadeDevor turns credentials into a channel and opens a new session for each single call,
 * through open_session, which maps connection failures to statuses. Each request is a table whose
 * "type" names the method. Streamed replies are read lazily by ItemWalk, which opens its session
 * at its first step and drops it at the end or on any failure; ZoneWalk nests one ItemWalk of
 * zones inside a walk of views. A StopCheck, for gRPC calls made by call_stop_check, runs before
 * each connection and each walk step, and is also passed into vevez's own waits.
 */
#include "radedevor/service/dns.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "agentutils/dnsutils.h"
#include "agentutils/redact.h"
#include "radedevor/constants/schemas.h"
#include "radedevor/failure.h"
#include "radedevor/logging/failure_trace.h"
#include "radedevor/logging/log.h"
#include "radedevor/utils/mapper.h"
#include "radedevor/utils/record_sets.h"
#include "radedevor/utils/reply_member.h"
#include "vevez/connection.h"
#include "vevez/exceptions.h"

namespace radedevor {
namespace {

constexpr std::string_view SOA_FIELD_COUNT_TEXT = "Expect seven data fields in SOA record";
constexpr std::string_view SOA_RECORD_COUNT_TEXT = "Expect a single SOA record within record set";
// get_soa_record requires exactly this many fields, and get_minimum_ttl reads the last of them, at
// index 6.
constexpr int SOA_FIELD_COUNT = 7;
// How long call_stop_check goes without asking gRPC again.
constexpr std::chrono::milliseconds CANCEL_POLL(10);

// Opens a session on `channel`, turning the failures of the opening into the
// statuses a caller can act on. Failures of an open session are not mapped;
// nor is `stop`'s own failure, which it raises while the opening waits.
vevez::SessionScope open_session(const vevez::ChannelValue& channel, const vevez::StopCheck& stop) {
  try {
    return vevez::session::connect(channel, stop);
  } catch (const vevez::UnknownChannel&) {
    throw unauthenticated("Authentication error when connecting to \"" + shown_channel(channel) +
                          "\". \nCheck the credentials and try again.");
  } catch (const vevez::CCException& e) {
    throw invalid_argument("Unable to connect to channel \"" + shown_channel(channel) +
                           "\": " + e.what());
  } catch (const std::system_error& e) {
    // Only a refused connection becomes unavailable; any other system error passes on unchanged.
    if (e.code() != std::errc::connection_refused) throw;
    throw unavailable("Unable to connect to \"" + shown_channel(channel) +
                      "\": no accessible RadeDevor service is running on the target server.");
  } catch (const vevez::EndOfStream& e) {
    // This is the only branch that also writes a failure trace before it maps the error.
    write_failure_trace("connect to " + shown_channel(channel), "", failure_kind(e), e.what());
    throw invalid_argument("Unable to connect to channel " + shown_channel(channel) +
                           ". Please make sure that the channel is configured correctly and "
                           "is accessible from the RadeDevor Agent");
  }
}

// Every request, from both call and sequence, is built here: "type" names the method, and then
// each entry of `members` is set on the table.
vevez::Table request_data(std::string_view method, const vevez::Table& members) {
  vevez::Table data{{"type", method}};
  for (const auto& [key, value] : members) data.set(key, value);
  return data;
}

// The members of a node reply, checked: each line is text.
struct NodeReply {
  // The fields refer into the reply table, so a NodeReply is valid only while that table lives and
  // is not moved from.
  const std::string& name;
  const std::string& zone;
  const vevez::List& lines;
};

// Every line is checked before anything is returned, so callers can take line.bytes() without
// checking again. A missing or non-list "data", or any line that is not text, raises
// UnreadableReply.
NodeReply read_node_reply(const vevez::Table& reply, std::string_view method) {
  const std::string& name = text_member(reply, "name", method);
  const std::string& zone = text_member(reply, "zone", method);
  const vevez::Value* data = reply.find("data");
  if (data == nullptr) {
    throw UnreadableReply("reply to " + std::string(method) + " has no member \"data\"");
  }
  if (!data->is_list()) {
    throw UnreadableReply("member \"data\" of the reply to " + std::string(method) +
                          " is not a list");
  }
  for (const vevez::Value& line : data->list()) {
    if (!line.is_text()) {
      throw UnreadableReply("a record line in the reply to " + std::string(method) +
                            " is not text");
    }
  }
  return {name, zone, data->list()};
}

// Copies the lines into the Node, so the result outlives `reply`.
Node node_from_reply(const vevez::Table& reply, std::string_view method) {
  const NodeReply read = read_node_reply(reply, method);
  Node node{read.name, read.zone, {}};
  node.data.reserve(read.lines.size());
  for (const vevez::Value& line : read.lines) node.data.push_back(line.bytes());
  return node;
}

vevez::List record_lines(const std::vector<Record>& records) {
  vevez::List lines;
  lines.reserve(records.size());
  for (const Record& record : records) lines.emplace_back(record.line());
  return lines;
}

// Name and view come first; each zone field is then converted by option_to_value.
vevez::Table zone_members(const Zone& zone) {
  vevez::Table members{{"name", zone.name}, {"view", zone.view}};
  for (const auto& [key, value] : zone.fields.items()) members.set(key, option_to_value(value));
  return members;
}

// The failure of a collecting walk that went past `limit`: "<head> <limit> <unit>".
StatusError collected_too_much(std::string_view head, std::size_t limit, std::string_view unit) {
  // For example, a limit of 5 gives "too many views: more than 5 views".
  return resource_exhausted(std::string(head) + " " + std::to_string(limit) + " " +
                            std::string(unit));
}

// Whether an update of `zone` removes the masters of a slave zone, which
// makes it a master zone.
bool promotes_slave(const Zone& zone) {
  // A zone that is not a slave, or whose fields are not an object, never counts as a promotion.
  if (zone.type != ZoneType::kSlave || !zone.fields.is_object()) return false;
  auto unset = zone.fields.find("unset");
  if (unset == zone.fields.end() || !unset->is_array()) return false;
  for (const OptionValue& name : *unset) {
    // A single string entry "masters" anywhere in the "unset" array is enough; entries that are
    // not strings are skipped.
    if (name.is_string() && name.get_ref<const std::string&>() == "masters") return true;
  }
  return false;
}

}  // namespace

// Only a JSON string gives a text channel. Every other JSON type becomes a not_text channel:
// booleans through format_bool, null as NONE_TEXT, floats through format_double, and anything else
// (integers, objects, arrays) as its JSON dump.
vevez::ChannelValue channel_value(const RadeDevorCredentials& credentials) {
  const nlohmann::ordered_json& channel = credentials.channel;
  if (channel.is_string()) return vevez::ChannelValue(channel.get<std::string>());
  if (channel.is_boolean())
    return vevez::ChannelValue::not_text(vevez::format_bool(channel.get<bool>()));
  if (channel.is_null()) return vevez::ChannelValue::not_text(std::string(vevez::NONE_TEXT));
  if (channel.is_number_float()) {
    return vevez::ChannelValue::not_text(vevez::format_double(channel.get<double>()));
  }
  return vevez::ChannelValue::not_text(channel.dump());
}

// Every error message names the channel through this, so it appears only in redacted form.
std::string shown_channel(const vevez::ChannelValue& channel) {
  return agentutils::redact_channel(channel.text());
}

// These are the property names of the create-zone schema, in schema order, without "type" and
// "view", which an update cannot change.
std::vector<std::string> update_zone_options() {
  std::vector<std::string> options;
  const nlohmann::ordered_json& schema = find_schema(CREATE_ZONE_SCHEMA_ID)->schema();
  for (const auto& [name, property] : schema.at("properties").items()) {
    if (name != "type" && name != "view") options.push_back(name);
  }
  return options;
}

void format_zone_fields_for_update(OptionValue& fields) {
  // Built once, on first use, and shared by every later call.
  static const std::vector<std::string> accepted = update_zone_options();
  OptionValue kept = OptionValue::object();
  for (auto& [key, value] : fields.items()) {
    // "unset" is always kept, since promotes_slave reads it. For example, {"view": "x", "unset":
    // ["masters"]} becomes {"unset": ["masters"]}.
    if (key == "unset" || std::find(accepted.begin(), accepted.end(), key) != accepted.end()) {
      kept[key] = std::move(value);
    }
  }
  fields = std::move(kept);
}

// The returned check holds `call` by reference, so the call must outlive it and every walk or
// RadeDevor that copies it.
vevez::StopCheck call_stop_check(const agentutils::CallContext& call) {
  // gRPC learns of a sync call's cancellation by polling its queue, a system
  // call that costs about as much as a small call's own work, and a walk
  // runs the check for every item, where even reading a clock shows: the
  // client is looked at once per CANCEL_POLL at most, the first time
  // CANCEL_POLL into the call, its deadline before gRPC is asked.
  return [&call, next = std::chrono::steady_clock::now() + CANCEL_POLL]() mutable {
    const auto now = std::chrono::steady_clock::now();
    // Until `next` is reached the check returns at once; afterwards `next` moves CANCEL_POLL past
    // now, so two looks are always at least 10 ms apart.
    if (now < next) return;
    next = now + CANCEL_POLL;
    // The deadline is tested first, so a call that is both past its deadline and cancelled reports
    // deadline_exceeded.
    if (call.time_remaining() <= std::chrono::system_clock::duration::zero()) {
      throw deadline_exceeded("The call's deadline has passed");
    }
    if (call.is_cancelled()) throw cancelled("The call was cancelled by its client");
  };
}

// The session is declared before the reader, so the reader is built from an open session and is
// destroyed before that session closes.
struct ItemWalk::Open {
  Open(const vevez::ChannelValue& channel, vevez::Table data, const vevez::StopCheck& stop)
      : session(open_session(channel, stop)),
        reader(session->sequence(std::move(data), vevez::DEFAULT_TIMEOUT, vevez::DEFAULT_BATCHING,
                                 /*raise_error=*/true, stop)) {}

  vevez::SessionScope session;
  vevez::Reader reader;
};

// Only stores what it needs; nothing is opened until the first next.
ItemWalk::ItemWalk(vevez::ChannelValue channel, vevez::Table data, vevez::StopCheck stop)
    : channel_(std::move(channel)), data_(std::move(data)), stop_(std::move(stop)) {}
ItemWalk::ItemWalk(ItemWalk&&) noexcept = default;
ItemWalk::~ItemWalk() = default;

// Once the walk ends or fails, done_ stays set and the session is closed, so any later next
// returns nullopt rather than opening a new session. `while_waiting` is passed on to the reader.
std::optional<vevez::Table> ItemWalk::next(const std::function<void()>& while_waiting) {
  if (done_) return std::nullopt;
  try {
    // Items of a batch come without a wait; the check runs for them too.
    if (stop_) stop_();
    if (!open_) open_ = std::make_unique<Open>(channel_, data_, stop_);
    std::optional<vevez::Table> item = open_->reader.next(while_waiting);
    if (item) return item;
  } catch (...) {
    done_ = true;
    open_.reset();
    throw;
  }
  done_ = true;
  open_.reset();
  return std::nullopt;
}

// channel_ and stop_ take copies, while views_ takes the parameters themselves by move, so those
// copies must be made before views_ is built.
ZoneWalk::ZoneWalk(vevez::ChannelValue channel, vevez::StopCheck stop)
    : channel_(channel),
      stop_(stop),
      views_(std::in_place, std::move(channel), vevez::Table{{"type", "view.mget"}},
             std::move(stop)) {}

// Any failure drops both walks, so a later next finds views_ empty and returns nullopt.
std::optional<Zone> ZoneWalk::next() {
  try {
    return advance();
  } catch (...) {
    zones_.reset();
    views_.reset();
    throw;
  }
}

// For each view it walks that view's zone.mget items. Items that response_to_zone turns into no
// zone are skipped. When a view's zones run out it moves to the next view, and it stops when the
// views run out.
std::optional<Zone> ZoneWalk::advance() {
  while (views_) {
    if (zones_) {
      if (std::optional<vevez::Table> item = zones_->next()) {
        if (std::optional<Zone> zone = response_to_zone(*item)) return zone;
        continue;
      }
      zones_.reset();
    }
    std::optional<vevez::Table> view = views_->next();
    if (!view) {
      views_.reset();
      break;
    }
    std::string view_name = text_member(*view, "name", "view.mget");
    // A zone id reads back at its first two "/", so the zones of a view whose
    // name holds one would come back as zones of another view: leave them out.
    if (view_name.find('/') != std::string::npos) {
      get_logger("dns")->warn("Zones of view {} are not listed: its name holds \"/\"", view_name);
      continue;
    }
    // Each view's zone walk shares the walk's channel and stop check, and opens its own session at
    // its first step.
    zones_.emplace(channel_, vevez::Table{{"type", "zone.mget"}, {"view", std::move(view_name)}},
                   stop_);
  }
  return std::nullopt;
}

RadeDevor::RadeDevor(const RadeDevorCredentials& credentials, vevez::StopCheck stop,
                     std::size_t record_limit)
    : channel_(channel_value(credentials)), stop_(std::move(stop)), record_limit_(record_limit) {}

// Both the credentials and the stop check come from the gRPC call; record_limit_ takes the
// constructor's default.
RadeDevor::RadeDevor(const agentutils::CallContext& call)
    : RadeDevor(credentials_of(call), call_stop_check(call)) {}

vevez::SessionScope RadeDevor::connect() const {
  // Running the check first means a call that is already cancelled or past its deadline never
  // starts a connection.
  if (stop_) stop_();
  return open_session(channel_, stop_);
}

vevez::Table RadeDevor::call(std::string_view method, const vevez::Table& members) const {
  // Each call gets its own session, which closes when `session` goes out of scope after the reply.
  vevez::SessionScope session = connect();
  return session->tell(request_data(method, members), vevez::DEFAULT_TIMEOUT, /*raise_error=*/true,
                       /*sequence_ok=*/false, stop_);
}

ItemWalk RadeDevor::sequence(std::string_view method, const vevez::Table& members) const {
  return ItemWalk(channel_, request_data(method, members), stop_);
}

ZoneId RadeDevor::create_zone(const Zone& zone) const {
  call("zone.add", zone_members(zone));
  // The returned id holds the fully qualified name, not zone.name as given.
  return ZoneId{zone.view, agentutils::fully_qualify(zone.name)};
}

std::optional<Zone> RadeDevor::update_zone(Zone zone) const {
  // Fields are filtered before the promotion test, which relies on "unset" surviving the filter.
  format_zone_fields_for_update(zone.fields);
  const ZoneId zone_id{zone.view, zone.name};
  // A slave may be promoted only if its apex has an SOA record; get_soa_record returns nothing
  // when the apex cannot be read either.
  if (promotes_slave(zone) && !get_soa_record(zone_id)) {
    throw failed_precondition("The zone " + zone.name + " cannot be promoted because it is empty.");
  }
  call("zone.update", zone_members(zone));
  // The zone is read back after the update, under the name as given.
  return get_zone(zone_id);
}

void RadeDevor::delete_zone(const ZoneId& zone_id) const {
  call("zone.delete", vevez::Table{{"name", zone_id.zone}, {"view", zone_id.view}});
}

std::optional<Zone> RadeDevor::get_zone(const ZoneId& zone_id) const {
  return response_to_zone(
      call("zone.get", vevez::Table{{"name", zone_id.zone}, {"view", zone_id.view}}));
}

std::vector<std::string> RadeDevor::list_views() const {
  std::vector<std::string> views;
  ItemWalk walk = sequence("view.mget");
  while (std::optional<vevez::Table> item = walk.next()) {
    // The limit is tested before each push, so a limit of N allows N views and fails on reading
    // item N+1.
    if (views.size() == record_limit_)
      throw collected_too_much("too many views: more than", record_limit_, "views");
    const std::string& name = text_member(*item, "name", "view.mget");
    // The server's view "default" is reported as the empty name.
    views.push_back(name == "default" ? std::string() : name);
  }
  return views;
}

ZoneWalk RadeDevor::list_zones() const { return ZoneWalk(channel_, stop_); }

NodeList RadeDevor::list_nodes(const ZoneId& zone_id) const {
  NodeList nodes;
  ItemWalk walk =
      sequence("node.mget", vevez::Table{{"zone", zone_id.zone}, {"view", zone_id.view}});
  std::size_t records = 0;
  // Checked nodes wait here, at most a batch of them, to be copied into the
  // list while the server prepares the next batch.
  std::vector<vevez::Table> checked;
  std::vector<std::string_view> lines;
  // Runs while the reader waits for the next batch, and once more after the loop for the last
  // batch. The line views point into the tables in `checked`, which stay alive until
  // checked.clear().
  const std::function<void()> store_checked = [&] {
    for (const vevez::Table& item : checked) {
      // Each table is read again because the NodeReply from the loop refers into the item that was
      // moved from.
      const NodeReply node = read_node_reply(item, "node.mget");
      lines.clear();
      for (const vevez::Value& line : node.lines) lines.emplace_back(line.bytes());
      nodes.add(node.name, node.zone, lines);
    }
    checked.clear();
  };
  while (std::optional<vevez::Table> item = walk.next(store_checked)) {
    const NodeReply node = read_node_reply(*item, "node.mget");
    // A node with no lines still counts as one record. For example, with a limit of 10, nodes of
    // 4, 0 and 7 lines give totals of 4, 5 and 12, so the walk fails at the third node.
    records += std::max<std::size_t>(node.lines.size(), 1);
    if (records > record_limit_)
      throw collected_too_much("zone too large: more than", record_limit_, "records");
    checked.push_back(std::move(*item));
  }
  store_checked();
  return nodes;
}

Node RadeDevor::get_node(std::string_view node_name, const ZoneId& zone_id) const {
  // The server finds the apex only under "@".
  const vevez::Table reply =
      call("node.get", vevez::Table{{"name", node_name.empty() ? std::string_view("@") : node_name},
                                    {"zone", zone_id.zone},
                                    {"view", zone_id.view}});
  return node_from_reply(reply, "node.get");
}

void RadeDevor::update_zone_data(const ZoneUpdate& update, const ZoneId& zone_id) const {
  vevez::Table members{{"name", zone_id.zone},
                       {"view", zone_id.view},
                       {"add", record_lines(update.add)},
                       {"delete", record_lines(update.remove)}};
  try {
    call("zone.update-data", members);
  } catch (const vevez::Error& e) {
    // Only vevez errors from the call are wrapped; statuses raised by open_session or by the stop
    // check pass on unchanged.
    throw unknown(std::string("Unable to update zone: ") + e.what());
  }
}

std::optional<std::string> RadeDevor::get_version() const {
  const vevez::Table reply = call("version");
  // A reply without "version" gives nullopt; when the member is present it is read through
  // text_member.
  if (!reply.contains("version")) return std::nullopt;
  return text_member(reply, "version", "version");
}

std::optional<RecordSet> RadeDevor::get_soa_record(const ZoneId& zone_id) const {
  Node apex;
  try {
    // Any vevez error while reading the apex counts as having no SOA, which update_zone treats as
    // an empty zone.
    apex = get_node("", zone_id);
  } catch (const vevez::Error&) {
    return std::nullopt;
  }
  std::vector<RecordSet> sets = node_to_record_sets(apex, "SOA");
  if (sets.empty()) return std::nullopt;
  // Only the first SOA set is used; it must hold exactly one record with seven fields, or the
  // reply is unreadable.
  RecordSet& soa = sets.front();
  if (soa.data_size() != 1) throw UnreadableReply(std::string(SOA_RECORD_COUNT_TEXT));
  if (soa.data(0).fields_size() != SOA_FIELD_COUNT) {
    throw UnreadableReply(std::string(SOA_FIELD_COUNT_TEXT));
  }
  return std::move(soa);
}

std::optional<std::int64_t> RadeDevor::get_minimum_ttl(const ZoneId& zone_id) const {
  std::optional<RecordSet> soa = get_soa_record(zone_id);
  if (!soa) return std::nullopt;
  const std::string& minimum = soa->data(0).fields(SOA_FIELD_COUNT - 1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(minimum.data(), minimum.data() + minimum.size(), value);
  // from_chars must consume the whole field: "3600" gives 3600, while "3600s" or an empty field
  // raises UnreadableReply.
  if (error != std::errc() || end != minimum.data() + minimum.size()) {
    throw UnreadableReply("SOA minimum is not a decimal number: " + minimum);
  }
  return value;
}

}  // namespace radedevor
