/*
 * Serves the Capability RPCs from read-only tables: QuerySchema looks up a validator and an
 * optional form layout by identifier, and GetCapabilities lists schema identifiers, record types
 * and zone types. Both run through run_call under their full RPC path, and a thrown not_found is
 * reported to the client as NOT_FOUND. add_service checks every registered schema against the
 * meta-schema before the service can be registered.
 */
#include "radedevor/apis/capability.h"

#include <string>
#include <vector>

#include "radedevor/constants/records.h"
#include "radedevor/constants/schemas.h"
#include "radedevor/failure.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/service/model.h"
#include "radedevor/utils/struct_json.h"
#include "radedevor/validation/schema_validation.h"

namespace radedevor::apis::capability {

namespace v1alpha2 = tollvane::agent::capability::v1alpha2;

grpc::Status CapabilityService::QuerySchema(grpc::ServerContext* context,
                                            const v1alpha2::QuerySchemaRequest* request,
                                            v1alpha2::QuerySchemaResponse* response) {
  return run_call(context, "/tollvane.agent.capability.v1alpha2.Capability/QuerySchema", *request,
                  [&](agentutils::CallContext&) {
                    // The lookup is exact; an unknown identifier throws before anything is written
                    // to the response.
                    const jsonschema::Validator* validator = find_schema(request->schema_id());
                    if (validator == nullptr) {
                      throw not_found("Schema with id " + request->schema_id() + " does not exist");
                    }
                    *response->mutable_schema() = dict_to_pb_struct(validator->schema());
                    // A layout is optional: an identifier without one leaves ui_schema unset.
                    auto layout = UI_SCHEMAS.find(request->schema_id());
                    if (layout != UI_SCHEMAS.end()) {
                      *response->mutable_ui_schema() = dict_to_pb_struct(layout->second);
                    }
                  });
}

grpc::Status CapabilityService::GetCapabilities(grpc::ServerContext* context,
                                                const v1alpha2::GetCapabilitiesRequest* request,
                                                v1alpha2::GetCapabilitiesResponse* response) {
  return run_call(
      context, "/tollvane.agent.capability.v1alpha2.Capability/GetCapabilities", *request,
      [&](agentutils::CallContext&) {
        response->set_service_credentials_schema_id(std::string(SERVICE_CREDENTIALS_SCHEMA_ID));
        auto* schemas = response->mutable_dns_schemas();
        schemas->set_create_zone_schema_id(std::string(CREATE_ZONE_SCHEMA_ID));
        schemas->set_update_zone_schema_id(std::string(UPDATE_ZONE_SCHEMA_ID));
        auto* dns = response->mutable_dns_capabilities();
        // Record types keep the order of SUPPORTED_RECORD_TYPES.
        for (const SupportedRecordType& record_type : SUPPORTED_RECORD_TYPES) {
          dns->add_supported_record_types(std::string(record_type.type));
        }
        // Master and slave zones hold record content, template zones do not; the order here is the
        // order clients see.
        for (const auto& [type, has_records] :
             {std::pair{ZoneType::kMaster, true}, std::pair{ZoneType::kSlave, true},
              std::pair{ZoneType::kTemplate, false}}) {
          auto* zone_type = dns->add_zone_types();
          zone_type->set_id(properties_zone_type(type));
          zone_type->set_has_record_content(has_records);
        }
      });
}

void add_service(grpc::ServerBuilder& builder) {
  std::vector<nlohmann::ordered_json> documents;
  for (const auto& [id, validator] : SCHEMAS) documents.push_back(validator.schema());
  // Runs before the service object exists, so a document that fails the check stops registration
  // altogether.
  check_against_meta_schema(documents);
  static CapabilityService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::capability
