#include "radedevor/apis/services.h"

#include "radedevor/apis/agent.h"
#include "radedevor/apis/catalog.h"

namespace radedevor::apis {

void add_services(grpc::ServerBuilder& builder) {
  agent::add_service(builder);
  catalog::add_service(builder);
}

}  // namespace radedevor::apis
