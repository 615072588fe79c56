/*
 * Serves the Zones gRPC service by running each method through run_call with its full method path
 * and request. Inside, a lambda builds a RadeDevor facade from the call context and converts
 * between the protobuf Zone and the agent's Zone. Facade errors carry a text detail: CreateZone
 * and DeleteZone turn a few exact details into specific gRPC errors and rethrow any other
 * unchanged. Get and Update read a zone back and treat a zone with no model as an unexpected
 * condition, while ListZones streams the view list first and then the zones one by one.
 */
#include "radedevor/apis/dns/zones.h"

#include <optional>
#include <string>

#include "radedevor/failure.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/service/dns.h"
#include "radedevor/utils/mapper.h"
#include "radedevor/utils/struct_json.h"
#include "vevez/exceptions.h"

namespace radedevor::apis::dns::zones {

namespace v1alpha1 = tollvane::agent::dns::v1alpha1;

namespace {

// The "/package.Service/" prefix of gRPC full method names, so method_path("GetZone") yields
// "/tollvane.agent.dns.v1alpha1.Zones/GetZone".
constexpr char SERVICE_PATH[] = "/tollvane.agent.dns.v1alpha1.Zones/";

std::string method_path(const char* method) { return std::string(SERVICE_PATH) + method; }

// A zone that was just read but whose type the agent has no model of cannot
// be answered with; the caller asked for exactly that zone.
Zone zone_read_back(std::optional<Zone> zone, const ZoneId& zone_id) {
  if (!zone) {
    throw unexpected_condition("Zone " + zone_id.zone + " in view " + zone_id.view +
                               " has a type the agent does not handle");
  }
  return std::move(*zone);
}

// Matches only the exact detail: "exists already" does not match "exists", and an error with no
// detail never matches.
bool has_detail(const vevez::Error& error, std::string_view detail) {
  return error.detail().has_value() && *error.detail() == detail;
}

}  // namespace

grpc::Status ZonesService::ListZones(grpc::ServerContext* context,
                                     const v1alpha1::ListZonesRequest* request,
                                     grpc::ServerWriter<v1alpha1::ListZonesResponse>* writer) {
  // Every lambda captures by reference and returns nothing. Leaving it early, as when the client
  // stops reading, still returns the status run_call makes.
  return run_call(context, method_path("ListZones"), *request, [&](agentutils::CallContext& call) {
    const RadeDevor facade(call);
    // ordered_json keeps the views in the order list_views gives them.
    nlohmann::ordered_json views = nlohmann::ordered_json::array();
    for (const std::string& view : facade.list_views()) views.push_back(view);
    v1alpha1::ListZonesResponse first;
    *first.mutable_metadata() = dict_to_pb_struct({{"views", std::move(views)}});
    // If the first write fails, the zone walk is never started, so no zone request goes out.
    if (!writer->Write(first)) return;
    ZoneWalk zones = facade.list_zones();
    // The walk ends with nullopt. The list test shows that a zone whose type has no model, like
    // its forward zone, is left out while later zones still arrive.
    while (std::optional<Zone> zone = zones.next()) {
      v1alpha1::ListZonesResponse message;
      *message.mutable_zone() = radedevor_zone_to_pb_zone(std::move(*zone));
      // A client that has gone away reads no more zones; the walk's sessions
      // close as it is dropped.
      if (!writer->Write(message)) return;
    }
  });
}

grpc::Status ZonesService::GetZone(grpc::ServerContext* context,
                                   const v1alpha1::GetZoneRequest* request,
                                   v1alpha1::GetZoneResponse* response) {
  return run_call(context, method_path("GetZone"), *request, [&](agentutils::CallContext& call) {
    // Parsing comes before the facade, so a malformed id fails with nothing sent; the tests show
    // INTERNAL for "v1/zone.example." and "".
    const ZoneId zone_id = ZoneId::parse(request->zone_id());
    const RadeDevor facade(call);
    *response->mutable_zone() =
        radedevor_zone_to_pb_zone(zone_read_back(facade.get_zone(zone_id), zone_id));
  });
}

grpc::Status ZonesService::CreateZone(grpc::ServerContext* context,
                                      const v1alpha1::CreateZoneRequest* request,
                                      v1alpha1::CreateZoneResponse* response) {
  return run_call(context, method_path("CreateZone"), *request, [&](agentutils::CallContext& call) {
    // The second argument is false here and true in UpdateZone.
    const Zone zone = pb_zone_to_radedevor_zone(request->zone(), false);
    // "zone.add" names the zone in its own "name" member; an option of that
    // name would silently create a zone of another name.
    if (zone.fields.contains("name")) {
      throw invalid_argument("Zone metadata must not have the member name");
    }
    const RadeDevor facade(call);
    ZoneId zone_id;
    // zone_id is declared outside the try so it is still in scope for the record update and the
    // reply.
    try {
      zone_id = facade.create_zone(zone);
    } catch (const vevez::Error& e) {
      if (has_detail(e, "exists")) throw already_exists("Zone already exists");
      if (has_detail(e, "unknown view")) {
        throw failed_precondition("Unable to create zone because view " + zone.view +
                                  " does not exist");
      }
      // Any other error passes through; the tests show it arriving as UNKNOWN with the server's
      // text.
      throw;
    }
    // Only master zones get records. If update_zone_data throws, the zone that was just added
    // stays, and the call fails with the record error.
    if (zone.type == ZoneType::kMaster) {
      ZoneUpdate update;
      update.add = get_initial_records_from_pb_zone(request->zone());
      facade.update_zone_data(update, zone_id);
    }
    // The reply echoes the request's metadata rather than a read-back. "$exists" is forced true
    // even when the request sent false.
    nlohmann::ordered_json metadata = pb_struct_to_dict(request->zone().metadata());
    metadata["$exists"] = true;
    v1alpha1::Zone* reply = response->mutable_zone();
    // The id comes from create_zone, so "zone.example" in view "internal" replies as
    // "v1/internal/zone.example.".
    reply->set_id(zone_id.as_id());
    reply->set_dns_name(zone_id.zone);
    *reply->mutable_quarvel_properties() = get_quarvel_properties(zone);
    *reply->mutable_metadata() = dict_to_pb_struct(metadata);
  });
}

grpc::Status ZonesService::UpdateZone(grpc::ServerContext* context,
                                      const v1alpha1::UpdateZoneRequest* request,
                                      v1alpha1::UpdateZoneResponse* response) {
  return run_call(context, method_path("UpdateZone"), *request, [&](agentutils::CallContext& call) {
    Zone zone = pb_zone_to_radedevor_zone(request->zone(), true);
    // Taken before zone is moved into update_zone, because zone_read_back needs the view and name
    // for its error text.
    const ZoneId zone_id{zone.view, zone.name};
    const RadeDevor facade(call);
    *response->mutable_zone() =
        radedevor_zone_to_pb_zone(zone_read_back(facade.update_zone(std::move(zone)), zone_id));
  });
}

grpc::Status ZonesService::DeleteZone(grpc::ServerContext* context,
                                      const v1alpha1::DeleteZoneRequest* request,
                                      v1alpha1::DeleteZoneResponse*) {
  return run_call(context, method_path("DeleteZone"), *request, [&](agentutils::CallContext& call) {
    const ZoneId zone_id = ZoneId::parse(request->zone_id());
    const RadeDevor facade(call);
    try {
      facade.delete_zone(zone_id);
    } catch (const vevez::Error& e) {
      // Only the exact detail "not found" becomes NOT_FOUND; "not found!" stays UNKNOWN.
      if (has_detail(e, "not found")) {
        throw not_found("Zone " + zone_id.zone + " in " + zone_id.view + " view does not exist");
      }
      throw;
    }
  });
}

void add_service(grpc::ServerBuilder& builder) {
  // A function-local static gives one instance that outlives the builder; each call registers that
  // same instance.
  static ZonesService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::dns::zones
