// The Zones service: lists, reads, creates, updates and deletes the zones of
// the server named by each call's channel.
#ifndef RADEDEVOR_APIS_DNS_ZONES_H_
#define RADEDEVOR_APIS_DNS_ZONES_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/dns/v1alpha1/zones.grpc.pb.h"

namespace radedevor::apis::dns::zones {

// Each call makes one facade from its credentials; the service holds no state.
class ZonesService final : public tollvane::agent::dns::v1alpha1::Zones::Service {
 public:
  // First a message whose metadata names the views ("" for the default
  // view), then one message per zone, each sent as soon as it is read.
  grpc::Status ListZones(
      grpc::ServerContext* context, const tollvane::agent::dns::v1alpha1::ListZonesRequest* request,
      grpc::ServerWriter<tollvane::agent::dns::v1alpha1::ListZonesResponse>* writer) override;
  grpc::Status GetZone(grpc::ServerContext* context,
                       const tollvane::agent::dns::v1alpha1::GetZoneRequest* request,
                       tollvane::agent::dns::v1alpha1::GetZoneResponse* response) override;
  // Adds the zone and, for a master zone, its initial records (placeholder
  // SOA and NS where missing); replies with what was asked, not read back.
  grpc::Status CreateZone(grpc::ServerContext* context,
                          const tollvane::agent::dns::v1alpha1::CreateZoneRequest* request,
                          tollvane::agent::dns::v1alpha1::CreateZoneResponse* response) override;
  // Updates the zone's options and replies with the zone read back.
  grpc::Status UpdateZone(grpc::ServerContext* context,
                          const tollvane::agent::dns::v1alpha1::UpdateZoneRequest* request,
                          tollvane::agent::dns::v1alpha1::UpdateZoneResponse* response) override;
  grpc::Status DeleteZone(grpc::ServerContext* context,
                          const tollvane::agent::dns::v1alpha1::DeleteZoneRequest* request,
                          tollvane::agent::dns::v1alpha1::DeleteZoneResponse* response) override;
};

// Registers the process's ZonesService with `builder`.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::dns::zones

#endif  // RADEDEVOR_APIS_DNS_ZONES_H_
