/*
 * Registers each of the agent's gRPC services on one server builder by calling every service's own
 * add_service in a fixed order.
 */
#include "radedevor/apis/services.h"

#include "radedevor/apis/agent.h"
#include "radedevor/apis/capability.h"
#include "radedevor/apis/catalog.h"
#include "radedevor/apis/credential.h"
#include "radedevor/apis/dns/changes.h"
#include "radedevor/apis/dns/internal/info.h"
#include "radedevor/apis/dns/records.h"
#include "radedevor/apis/dns/zones.h"

namespace radedevor::apis {

// A new service's registration belongs above capability's call, which has to stay last.
void add_services(grpc::ServerBuilder& builder) {
  agent::add_service(builder);
  dns::changes::add_service(builder);
  dns::internal::info::add_service(builder);
  dns::records::add_service(builder);
  dns::zones::add_service(builder);
  catalog::add_service(builder);
  credential::add_service(builder);
  // Last: its registration first checks every schema against the meta-schema.
  capability::add_service(builder);
}

}  // namespace radedevor::apis
