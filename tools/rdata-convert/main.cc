// rdata-convert: record data text through the agent's conversions, one JSON
// object a line, for conformance runs against other corpora.
//
//   rdata-convert          {"origin": "...", "type": "...", "data": "..."}
//                          -> {"fields": [...], "comment": "..."} or {"reject": "<reason>"}
//   rdata-convert --write  {"type": "...", "fields": [...]} -> {"data": "..."}
//
// A line that cannot be converted for another reason (not JSON, a TXT string
// that is not UTF-8, an unknown type when writing) gives {"error": "..."}.
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dnstext/error.h"
#include "radedevor/utils/utils.h"

namespace {

using nlohmann::ordered_json;

ordered_json read_line(const ordered_json& in) {
  radedevor::RecordData data = radedevor::read_record_data("IN", in.at("type").get<std::string>(),
                                                           in.at("data").get<std::string>(),
                                                           in.at("origin").get<std::string>());
  ordered_json out;
  out["fields"] = ordered_json::array();
  for (const auto& field : data.fields()) out["fields"].push_back(field);
  if (data.has_quarvel_properties()) out["comment"] = data.quarvel_properties().comment();
  return out;
}

ordered_json write_line(const ordered_json& in) {
  radedevor::RecordData data;
  for (const auto& field : in.at("fields")) data.add_fields(field.get<std::string>());
  return {{"data", radedevor::get_record_data(in.at("type").get<std::string>(), data)}};
}

}  // namespace

int main(int argc, char** argv) {
  bool write = argc == 2 && std::string_view(argv[1]) == "--write";
  if (argc > 2 || (argc == 2 && !write)) {
    std::cerr << "usage: rdata-convert [--write] < json-lines\n";
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    ordered_json out;
    try {
      ordered_json in = ordered_json::parse(line);
      out = write ? write_line(in) : read_line(in);
    } catch (const dnstext::ParseError& e) {
      out = {{"reject", e.what()}};
    } catch (const std::exception& e) {
      out = {{"error", e.what()}};
    }
    std::cout << out.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << '\n';
  }
  return 0;
}
