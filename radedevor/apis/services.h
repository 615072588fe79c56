// Registration of every service of the agent, in the agent's fixed order.
#ifndef RADEDEVOR_APIS_SERVICES_H_
#define RADEDEVOR_APIS_SERVICES_H_

#include <grpcpp/server_builder.h>

namespace radedevor::apis {

void add_services(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis

#endif  // RADEDEVOR_APIS_SERVICES_H_
