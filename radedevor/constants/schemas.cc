/*
 * Builds the JSON Schemas and matching UI layout documents for service credentials, zone creation
 * and zone update, using ordered JSON so members keep the order in which they are written. Small
 * helpers in the anonymous namespace assemble objects, string arrays, typed properties, controls
 * and data-fetching commands, and the public builders compose them. During static initialization
 * SCHEMAS wraps each schema in a validator, and UI_SCHEMAS keys each UI document by the same
 * schema ID. find_schema looks a validator up by ID. Create and update zones share one schema body
 * and one options element list, differing in their ID and in where masters appear.
 */
#include "radedevor/constants/schemas.h"

#include <initializer_list>

namespace radedevor {
namespace {

using Json = nlohmann::ordered_json;

// An object with its members in the order given.
Json object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  // Assigning by key means a repeated key keeps its first position but takes the later value.
  Json o = Json::object();
  for (const auto& [key, value] : members) o[std::string(key)] = value;
  return o;
}

// Builds an array of strings, used for enum lists, required lists and union types such as
// ["string", "null"].
Json texts(std::initializer_list<std::string_view> items) {
  Json list = Json::array();
  for (std::string_view item : items) list.push_back(std::string(item));
  return list;
}

// Every property starts with type and then description; entries in more are appended after them
// and would overwrite either one if they reused its key.
Json property(Json type, std::string_view description,
              std::initializer_list<std::pair<std::string_view, Json>> more) {
  Json p = object({{"type", std::move(type)}, {"description", std::string(description)}});
  for (const auto& [key, value] : more) p[std::string(key)] = value;
  return p;
}

// Yields {"type": ["array", "null"], "description": ..., "items": {"type": "string"}}, so null and
// string lists pass while a list holding a number fails.
Json list_property(std::string_view description) {
  return property(texts({"array", "null"}), description, {{"items", object({{"type", "string"}})}});
}

// Under JSON Schema the format keyword applies only to strings, so null always passes and a string
// must match the format, e.g. an ipv4 address.
Json nullable_text_property(std::string_view description, std::string_view format) {
  return property(texts({"string", "null"}), description, {{"format", std::string(format)}});
}

Json control(std::string_view scope, std::string_view label) {
  return object(
      {{"type", "Control"}, {"scope", std::string(scope)}, {"label", std::string(label)}});
}

// Adds the texts shown when the list is empty and on its add button.
Json list_control(std::string_view scope, std::string_view label, std::string_view empty,
                  std::string_view add) {
  Json c = control(scope, label);
  c["options"] =
      object({{"messages",
               object({{"emptyArray", std::string(empty)}, {"addButton", std::string(add)}})}});
  return c;
}

// Shown only while the form's "type" is `value`.
Json show_when_type_is(std::string_view value) {
  // The condition validates the value at #/properties/type against a const schema, so the element
  // appears only on an exact match; show_when_type_is("master") hides it for slave and template
  // zones.
  return object({{"effect", "SHOW"},
                 {"condition", object({{"scope", "#/properties/type"},
                                       {"schema", object({{"const", std::string(value)}})}})}});
}

// Describes a fetch as a command name, its parameters, and a select expression that reshapes the
// reply into what the control consumes.
Json data_command(std::string_view command, Json params, std::string_view select) {
  return object({{"command", std::string(command)},
                 {"params", std::move(params)},
                 {"select", std::string(select)}});
}

// Turns each view into a value/label pair named after the view, using 'default' when a view has no
// name; with no views at all it yields the single option 'default', matching the zone schema's
// default view.
constexpr std::string_view kViewSelect =
    "[each {'value': $.name or 'default', 'label': $.name or 'default'} in .dnsViews] if (.dnsViews | length) "
    "else [{'value': 'default', 'label': 'default'}]";
// A leading null option allows choosing no template, followed by one option per zone name; with no
// zones the list is empty.
constexpr std::string_view kTemplateSelect =
    "[null, ...[each {'value': $.name, 'label': $.name} in .dnsZones]] if (.dnsZones | length) > 0 else []";

// Three tabs: zone identity, zone options and initial records. Masters already sit in the first
// tab, so the options tab is built without them.
Json make_create_zone_ui_schema() {
  Json view = control("#/properties/view", "View");
  view["options"] = object(
      {{"format", "select"},
       {"props",
        object({{"@options",
                 data_command("GetDNSViews", object({{"dnsServerRef", "${context.dnsServerRef}"}}),
                              kViewSelect)}})}});
  Json masters = control("#/properties/masters", "Master servers");
  // The AND holds a single condition, so masters are shown only when type is exactly slave.
  masters["rule"] =
      object({{"effect", "SHOW"},
              {"condition",
               object({{"type", "AND"},
                       {"conditions",
                        Json::array({object({{"scope", "#/properties/type"},
                                             {"schema", object({{"const", "slave"}})}})})}})}});
  // The UiComponent entries are referenced by id alone and carry no scope into the schema.
  Json zone =
      object({{"type", "Category"},
              {"label", "Zone"},
              {"elements",
               Json::array({object({{"type", "UiComponent"}, {"id", "zone-name"}}),
                            object({{"type", "UiComponent"}, {"id", "server-select"}}),
                            control("#/properties/type", "Type"), view, masters,
                            object({{"type", "UiComponent"}, {"id", "custom-properties"}})})}});
  Json options = object({{"type", "Category"},
                         {"label", "Zone options"},
                         {"elements", make_edit_zone_options_ui_schema_elements(false)}});
  Json records = control("#/properties/records", "Initial records");
  // The multi option is set on this text control, and its initial data comes from
  // GetDNSViewDefaults for the context view, keeping only the reply's records member.
  records["options"] = object(
      {{"multi", true},
       {"props", object({{"@data", data_command("GetDNSViewDefaults",
                                                object({{"dnsViewRef", "${context.dnsViewRef}"}}),
                                                "$.records")}})}});
  // Initial records are offered only while the chosen type is master.
  Json initial = object({{"type", "Category"},
                         {"label", "Initial records"},
                         {"rule", show_when_type_is("master")},
                         {"elements", Json::array({records})}});
  return object({{"type", "Categorization"}, {"elements", Json::array({zone, options, initial})}});
}

// A single flat list of options in which masters is editable whatever the zone type.
Json make_update_zone_ui_schema() {
  return object({{"type", "VerticalLayout"},
                 {"label", "Edit Zone Options"},
                 {"elements", make_edit_zone_options_ui_schema_elements(true)}});
}

// Shows only the channel field nested under credentials.
Json make_service_credentials_ui_schema() {
  return object(
      {{"type", "VerticalLayout"},
       {"elements",
        Json::array({object(
            {{"type", "Control"}, {"scope", "#/properties/credentials/properties/channel"}})})}});
}

// Registration order is credentials, create zone, update zone; find_schema returns the first entry
// whose ID matches.
SchemaRegistry build_schemas() {
  SchemaRegistry registry;
  registry.emplace_back(SERVICE_CREDENTIALS_SCHEMA_ID,
                        jsonschema::Validator(make_service_credentials_schema()));
  registry.emplace_back(CREATE_ZONE_SCHEMA_ID,
                        jsonschema::Validator(make_zone_schema(CREATE_ZONE_SCHEMA_ID)));
  registry.emplace_back(UPDATE_ZONE_SCHEMA_ID,
                        jsonschema::Validator(make_zone_schema(UPDATE_ZONE_SCHEMA_ID)));
  return registry;
}

}  // namespace

// The default is placed on the credentials object as a whole, not on channel, and channel is
// required inside it.
Json make_service_credentials_schema() {
  Json channel = object(
      {{"type", "string"},
       {"title", "Channel"},
       {"description",
        "Dadezir Command Channel used to connect to ZEV. May be a channel literal or a name of channel, in which "
        "case, the channel credentials will be looked up in the channel configuration file."}});
  Json credentials = object({{"type", "object"},
                             {"properties", object({{"channel", channel}})},
                             {"default", object({{"channel", "vuzo"}})},
                             {"required", texts({"channel"})}});
  return object({{"$schema", std::string(META_SCHEMA_ID)},
                 {"$id", std::string(SERVICE_CREDENTIALS_SCHEMA_ID)},
                 {"title", "RadeDevor"},
                 {"type", "object"},
                 {"properties", object({{"credentials", credentials}})}});
}

// The create and update schemas are built from this same body and differ only in $id.
Json make_zone_schema(std::string_view schema_id) {
  Json properties = object({
      {"type", property("string", "The type of the DNS zone",
                        {{"enum", texts({"master", "slave", "template"})}, {"default", "master"}})},
      {"view", property("string", "The view containing the DNS zone.", {{"default", "default"}})},
      {"masters",
       list_property(
           "The list of master servers for the DNS zone. Removing the masters for a slave zone "
           "will turn it into a master zone. Likewise, adding masters to a master zone will "
           "make it a slave zone.")},
      {"allow-notify",
       list_property("Notify packets will be permitted when they match this field's settings. "
                     "Accept notifies only from a known master for this zone by default.")},
      {"allow-transfer",
       list_property("The hosts which are allowed to transfer this zone. Allows transfers to any "
                     "hosts by default if unset.")},
      {"also-notify",
       list_property(
           "The addresses of additional nameservers to send NOTIFY messages to when a zone "
           "changes, in addition to those specified in the zone's NS set.")},
      {"conf-template",
       nullable_text_property(
           "The name of the zone configuration template to use for the zone. The configurations "
           "of the zone and its configuration template are merged, with options in the zone "
           "itself taking precedence.",
           "hostname")},
      {"notify",
       property(
           texts({"string"}),
           "The DNS NOTIFY policy for the zone. The 'inherited from template / default' option "
           "defaults to 'yes' if the zone does not have a configuration template.",
           {{"enum", texts({"inherited from template / default", "yes", "no", "explicit"})},
            {"default", "inherited from template / default"}})},
      {"notify-source",
       nullable_text_property(
           "The source address to use when sending DNS NOTIFY messages using IPv4.", "ipv4")},
      {"notify-source-v6",
       nullable_text_property(
           "The source address to use when sending DNS NOTIFY messages using IPv6.", "ipv6")},
      {"transfer-source",
       nullable_text_property(
           "The source address to use when performing inbound zone transfers for this zone using "
           "IPv4. The address is also used for SOA refresh queries and forwarded dynamic updates "
           "using IPv4",
           "ipv4")},
      {"transfer-source-v6",
       nullable_text_property(
           "The source address to use when performing inbound zone transfers for this zone using "
           "IPv6. The address is also used for SOA refresh queries and forwarded dynamic updates "
           "using IPv6",
           "ipv6")},
      {"records",
       property(
           "string",
           "Default records for zones can be defined and saved in the selected view. Follow the RFC "
           "standard for record format and put each record on a separate line. With no initial "
           "records, zone is created with placeholder SOA/NS records.",
           {})},
  });
  // If masters is present and is an array, it must hold at least one item. Traced: {"masters": []}
  // matches the if and fails minItems; {"masters": null} fails the if's array type, so nothing
  // more is checked; an object without masters fails the if's required list and also passes.
  Json masters_is_list = object({{"properties", object({{"masters", object({{"type", "array"}})}})},
                                 {"required", texts({"masters"})}});
  Json masters_not_empty = object({{"properties", object({{"masters", object({{"minItems", 1}})}})},
                                   {"required", texts({"masters"})}});
  // Only type and view are required; every other property may be left out.
  return object(
      {{"$schema", std::string(META_SCHEMA_ID)},
       {"$id", std::string(schema_id)},
       {"title", "Zone metadata"},
       {"type", "object"},
       {"description", "The Metadata for an Radedevor DNS Zone"},
       {"default", Json::object()},
       {"properties", properties},
       {"allOf", Json::array({object({{"if", masters_is_list}, {"then", masters_not_empty}})})},
       {"required", texts({"type", "view"})}});
}

// Shared by the create form (false) and the update form (true); the flag only prepends the masters
// list control.
Json make_edit_zone_options_ui_schema_elements(bool include_masters) {
  Json elements = Json::array();
  if (include_masters) {
    elements.push_back(
        list_control("#/properties/masters", "Master servers", "No servers listed", "Add server"));
  }
  elements.push_back(
      list_control("#/properties/allow-notify", "Allow notify", "No hosts listed", "Add host"));
  elements.push_back(list_control("#/properties/allow-transfer", "Allow transfer",
                                  "No servers listed", "Add server"));
  elements.push_back(
      list_control("#/properties/also-notify", "Also notify", "No hosts listed", "Add host"));
  Json conf_template = control("#/properties/conf-template", "Conf template");
  conf_template["options"] = object(
      {{"format", "select"},
       {"props", object({{"@options", data_command("GetDNSZones",
                                                   object({{"dnsViewRef", "${context.dnsViewRef}"},
                                                           {"filter", "type = Template"}}),
                                                   kTemplateSelect)}})}});
  // The template choice is shown only for master zones.
  conf_template["rule"] = show_when_type_is("master");
  elements.push_back(conf_template);
  elements.push_back(control("#/properties/notify", "Notify"));
  // The IPv4 and IPv6 source fields are laid out side by side in pairs.
  elements.push_back(object(
      {{"type", "HorizontalLayout"},
       {"elements", Json::array({control("#/properties/notify-source", "Notify source"),
                                 control("#/properties/notify-source-v6", "Notify source V6")})}}));
  elements.push_back(
      object({{"type", "HorizontalLayout"},
              {"elements",
               Json::array({control("#/properties/transfer-source", "Transfer source"),
                            control("#/properties/transfer-source-v6", "Transfer source V6")})}}));
  return elements;
}

// Built during static initialization; find_schema hands out pointers into this const registry.
const SchemaRegistry SCHEMAS = build_schemas();

// std::less<> allows lookups by string_view without building a std::string; the keys are the same
// IDs registered in SCHEMAS.
const std::map<std::string, nlohmann::ordered_json, std::less<>> UI_SCHEMAS = {
    {std::string(SERVICE_CREDENTIALS_SCHEMA_ID), make_service_credentials_ui_schema()},
    {std::string(CREATE_ZONE_SCHEMA_ID), make_create_zone_ui_schema()},
    {std::string(UPDATE_ZONE_SCHEMA_ID), make_update_zone_ui_schema()},
};

// Linear scan over the registry; an unknown ID yields nullptr, so callers must check the result
// before using it.
const jsonschema::Validator* find_schema(std::string_view schema_id) {
  for (const auto& [id, validator] : SCHEMAS) {
    if (id == schema_id) return &validator;
  }
  return nullptr;
}

}  // namespace radedevor
