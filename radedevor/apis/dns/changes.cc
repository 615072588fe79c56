/*
 * Serves CreateChanges. It checks the zone id and the change texts, then gives a CREATE without a
 * TTL the zone's SOA minimum. Next it reads the server version and each UPSERT's current node, and
 * turns the changes into one zone update that it writes. Every read comes before the single write,
 * so a failure at any earlier step leaves the zone untouched.
 */
#include "radedevor/apis/dns/changes.h"

#include <cstdint>
#include <string>
#include <utility>

#include "radedevor/failure.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/service/dns.h"
#include "radedevor/utils/changes.h"

namespace radedevor::apis::dns::changes {

namespace v1alpha1 = tollvane::agent::dns::v1alpha1;

grpc::Status ChangesService::CreateChanges(grpc::ServerContext* context,
                                           const v1alpha1::CreateChangesRequest* request,
                                           v1alpha1::CreateChangesResponse* response) {
  return run_call(context, "/tollvane.agent.dns.v1alpha1.Changes/CreateChanges", *request,
                  [&](agentutils::CallContext& call) {
                    const ZoneId zone_id = ZoneId::parse(request->zone_id());
                    // Runs before any server request; a rejected name or record text ends the call
                    // with INVALID_ARGUMENT and nothing is sent.
                    check_change_texts(request->changes(), zone_id.zone);
                    const RadeDevor dns(call);
                    Changes changes = request->changes();

                    if (does_changelist_include_unset_ttl(changes)) {
                      std::optional<std::int64_t> minimum = dns.get_minimum_ttl(zone_id);
                      // No SOA, an error reply or a minimum of 0 leaves TTL 0 as it is; with a
                      // minimum of 300, a CREATE at TTL 0 is written and answered at 300.
                      if (minimum && *minimum != 0) {
                        if (!std::in_range<std::uint32_t>(*minimum)) {
                          throw unexpected_condition("SOA minimum out of the TTL range: " +
                                                     std::to_string(*minimum));
                        }
                        add_minimum_ttl_to_record_sets_where_not_set(
                            changes, static_cast<std::uint32_t>(*minimum));
                      }
                    }
                    const std::optional<std::string> version = dns.get_version();
                    const ZoneUpdate update = changes_to_zone_update(
                        [&](std::string_view name) { return dns.get_node(name, zone_id); }, changes,
                        version);
                    // The single write comes after every read; the changes are moved into the
                    // response only afterwards, since building the update reads them.
                    dns.update_zone_data(update, zone_id);

                    *response->mutable_changes() = std::move(changes);
                    response->set_status(v1alpha1::CreateChangesResponse::APPLIED);
                  });
}

void add_service(grpc::ServerBuilder& builder) {
  static ChangesService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::dns::changes
