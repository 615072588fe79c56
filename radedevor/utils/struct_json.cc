/*
 * Converts between ordered nlohmann JSON and the protobuf Struct, Value and ListValue types by
 * recursion: to_struct and to_value go one way, and from_struct, from_value and from_list go back.
 * pb_struct_to_dict prints any other message with protobuf's JSON printer and reparses the text
 * with every number made a double. It then walks the message by reflection and replaces the
 * printed form of each Struct, Value and ListValue field with its direct conversion.
 */
#include "radedevor/utils/struct_json.h"

#include <google/protobuf/util/json_util.h>

#include <string>
#include <vector>

#include "radedevor/failure.h"

namespace radedevor {
namespace {

using Json = nlohmann::ordered_json;

// Declared ahead because to_struct and to_value call each other.
google::protobuf::Value to_value(const Json& v);

google::protobuf::Struct to_struct(const Json& object) {
  google::protobuf::Struct out;
  for (const auto& [key, member] : object.items()) {
    (*out.mutable_fields())[key] = to_value(member);
  }
  return out;
}

google::protobuf::Value to_value(const Json& v) {
  google::protobuf::Value out;
  switch (v.type()) {
    case Json::value_t::null:
      out.set_null_value(google::protobuf::NULL_VALUE);
      break;
    case Json::value_t::boolean:
      out.set_bool_value(v.get<bool>());
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers become doubles, so values past 2^53 lose precision: 18446744073709551615 becomes
      // 1.8446744073709552e19.
      out.set_number_value(v.get<double>());
      break;
    case Json::value_t::string:
      out.set_string_value(v.get<std::string>());
      break;
    case Json::value_t::array:
      // Set the kind first: an empty list must stay a list, not read back as null.
      out.mutable_list_value();
      for (const Json& element : v) *out.mutable_list_value()->add_values() = to_value(element);
      break;
    case Json::value_t::object:
      *out.mutable_struct_value() = to_struct(v);
      break;
    default:
      // The remaining JSON kinds, binary and discarded, have no Value form.
      throw unconvertible("value has no google.protobuf.Value form");
  }
  return out;
}

Json from_value(const google::protobuf::Value& v);

Json from_struct(const google::protobuf::Struct& s) {
  // Starting from an empty object makes an empty Struct give {} and not null.
  Json out = Json::object();
  for (const auto& [key, member] : s.fields()) out[key] = from_value(member);
  return out;
}

Json from_list(const google::protobuf::ListValue& l) {
  Json list = Json::array();
  for (const auto& element : l.values()) list.push_back(from_value(element));
  return list;
}

Json from_value(const google::protobuf::Value& v) {
  switch (v.kind_case()) {
    case google::protobuf::Value::kBoolValue:
      return v.bool_value();
    case google::protobuf::Value::kNumberValue:
      return v.number_value();
    case google::protobuf::Value::kStringValue:
      return v.string_value();
    case google::protobuf::Value::kListValue:
      return from_list(v.list_value());
    case google::protobuf::Value::kStructValue:
      return from_struct(v.struct_value());
    default:
      // Both kNullValue and a Value with no kind set give null.
      return nullptr;
  }
}

void take_struct_content(const google::protobuf::Message& message, Json& printed);

// The JSON printer writes a Struct's non-finite numbers as texts and leaves
// out values that have no kind, so the content of every Struct, Value and
// ListValue field is taken from the message itself, not from the print.
void take_struct_fields(const google::protobuf::Message& message, Json& printed) {
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    // Maps are skipped, so a Struct held as a map value keeps its printed form.
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE || field->is_map())
      continue;
    // preserve_proto_field_names made the printer use declared names, so the field is found under
    // field->name().
    Json& member = printed[field->name()];
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        take_struct_content(reflection->GetRepeatedMessage(message, field, i),
                            member[static_cast<std::size_t>(i)]);
      }
    } else {
      take_struct_content(reflection->GetMessage(message, field), member);
    }
  }
}

void take_struct_content(const google::protobuf::Message& message, Json& printed) {
  if (const auto* s = dynamic_cast<const google::protobuf::Struct*>(&message)) {
    printed = from_struct(*s);
  } else if (const auto* v = dynamic_cast<const google::protobuf::Value*>(&message)) {
    printed = from_value(*v);
  } else if (const auto* l = dynamic_cast<const google::protobuf::ListValue*>(&message)) {
    printed = from_list(*l);
  } else if (printed.is_object() &&
             message.GetDescriptor()->file()->package() != "google.protobuf") {
    // Other well-known types print as texts or in shapes of their own.
    take_struct_fields(message, printed);
  }
}

}  // namespace

google::protobuf::Struct dict_to_pb_struct(const Json& values) {
  if (values.is_null()) {
    return {};
  }
  if (!values.is_object()) {
    throw unconvertible("a google.protobuf.Struct is made from a JSON object");
  }
  return to_struct(values);
}

Json pb_struct_to_dict(const google::protobuf::Message& message) {
  // A Struct is converted directly and never printed.
  if (const auto* s = dynamic_cast<const google::protobuf::Struct*>(&message)) {
    return from_struct(*s);
  }
  std::string text;
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok()) {
    throw unconvertible("message " + message.GetTypeName() + " has no JSON form");
  }
  // JSON text writes the double 2.0 as 2; numbers are doubles throughout.
  Json printed = Json::parse(text, [](int, Json::parse_event_t event, Json& parsed) {
    // Every number the parser yields is replaced by its double, so a printed 2 comes back as 2.0.
    if (event == Json::parse_event_t::value && parsed.is_number()) parsed = parsed.get<double>();
    return true;
  });
  // Struct fields are corrected after parsing, so their non-finite numbers and kindless values
  // survive.
  take_struct_fields(message, printed);
  return printed;
}

}  // namespace radedevor
