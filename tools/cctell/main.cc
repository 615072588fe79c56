// cctell: sends one command-channel request and prints the reply.
//
//   cctell [--sequence] CHANNEL TYPE [key=value ...]
//
// CHANNEL is a channel literal ("address#port[#secret]") or a name from
// channel.conf. The request's `_data` is TYPE followed by the given members,
// all as text. The reply's `_data` is printed as one line of JSON; with
// --sequence every item of the multi-reply request is printed, one per line.
// A failure prints its text on standard error and exits with status 1.
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "vevez/session.h"

namespace {

using Json = nlohmann::ordered_json;

Json to_json(const vevez::Value& value) {
  if (const vevez::Table* table = value.if_table()) {
    Json object = Json::object();
    for (const auto& [key, member] : *table) object[key] = to_json(member);
    return object;
  }
  if (const vevez::List* list = value.if_list()) {
    Json array = Json::array();
    for (const vevez::Value& element : *list) array.push_back(to_json(element));
    return array;
  }
  return value.bytes();
}

void print(const vevez::Table& data) {
  // Bytes that are not UTF-8 are shown with replacement characters.
  std::cout << to_json(vevez::Value(data)).dump(-1, ' ', false, Json::error_handler_t::replace)
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Sends one command-channel request and prints the reply as JSON."};
  bool walk = false;
  std::string channel;
  std::string type;
  std::vector<std::string> members;
  app.add_flag("--sequence", walk, "walk a multi-reply request, one JSON line per item");
  app.add_option("CHANNEL", channel, "channel literal or name")->required();
  app.add_option("TYPE", type, "request type")->required();
  app.add_option("MEMBERS", members, "request members as key=value");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end well; a usage error ends with status 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  vevez::Table data{{"type", type}};
  for (const std::string& member : members) {
    const auto eq = member.find('=');
    if (eq == std::string::npos) {
      std::cerr << "member without '=': " << member << std::endl;
      return 2;
    }
    data.set(member.substr(0, eq), member.substr(eq + 1));
  }

  try {
    vevez::SessionScope session = vevez::session::connect(channel);
    if (walk) {
      vevez::Reader reader = session->sequence(std::move(data));
      while (std::optional<vevez::Table> item = reader.next()) print(*item);
    } else {
      print(session->tell(std::move(data)));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
