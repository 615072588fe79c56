#include "radedevor/apis/services.h"

#include "radedevor/apis/agent.h"
#include "radedevor/apis/capability.h"
#include "radedevor/apis/catalog.h"

namespace radedevor::apis {

void add_services(grpc::ServerBuilder& builder) {
  agent::add_service(builder);
  catalog::add_service(builder);
  // Last: its registration first checks every schema against the meta-schema.
  capability::add_service(builder);
}

}  // namespace radedevor::apis
