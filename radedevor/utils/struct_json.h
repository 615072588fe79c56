// Conversions between JSON values and google.protobuf.Struct by the standard
// JSON mapping of that type: every number becomes a double, null stays null,
// lists keep their order and objects their members (not their order).
#ifndef RADEDEVOR_UTILS_STRUCT_JSON_H_
#define RADEDEVOR_UTILS_STRUCT_JSON_H_

#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>

#include <nlohmann/json.hpp>

namespace radedevor {

// A Struct from a JSON object; null or an empty object gives an empty
// Struct. Throws std::invalid_argument for any other kind of value.
google::protobuf::Struct dict_to_pb_struct(const nlohmann::ordered_json& values);

// A message as a JSON object by the standard JSON mapping, with its field
// names as declared and every number as a double. A Struct, as the message
// or in one of its fields, gives its content: non-finite numbers stay
// numbers, null values and values without a kind are null. Throws
// std::invalid_argument when the message cannot be printed as JSON.
nlohmann::ordered_json pb_struct_to_dict(const google::protobuf::Message& message);

}  // namespace radedevor

#endif  // RADEDEVOR_UTILS_STRUCT_JSON_H_
