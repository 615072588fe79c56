#include "enlister/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "enlister/endpoint.h"
#include "enlister/failure.h"

namespace enlister {
namespace {

constexpr int USAGE_ERROR = 2;

// A CLI11 check from a function that throws on a bad value; the failure's
// top message becomes the usage error.
template <typename Parse>
CLI::Validator check(Parse parse, std::string name) {
  return CLI::Validator(
      [parse](std::string& value) -> std::string {
        try {
          parse(value);
          return {};
        } catch (const Failure& e) {
          return e.message();
        } catch (const weburl::ParseError& e) {
          return e.what();
        }
      },
      "", std::move(name));
}

CLI::Option* add_text(CLI::App* app, const std::string& names, std::string& target,
                      const std::string& value_name, const std::string& help) {
  return app->add_option(names, target, help)
      ->type_name(value_name)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

}  // namespace

std::variant<RegisterArgs, int> parse_command_line(int argc, const char* const* argv) {
  CLI::App app("", "enlister");
  app.set_version_flag("-V,--version", "enlister 0.1.0");
  CLI::App* reg = app.add_subcommand("register", "Register agent to a Quarvel environment");

  std::string api_endpoint, kelmhold_server, username, password, agent_host, display_name, out;
  CLI::Option* o_endpoint =
      add_text(reg, "-a,--api-endpoint", api_endpoint, "API_ENDPOINT", "Quarvel API endpoint")
          ->check(check(parse_endpoint, "ENDPOINT"));
  CLI::Option* o_kelmhold =
      add_text(reg, "-c,--kelmhold-server", kelmhold_server, "KELMHOLD_SERVER",
               "Kelmhold hostname. Only has to be set if the Quarvel API endpoint is on a "
               "separate server as Kelmhold")
          ->check(check(weburl::parse_host, "HOST"));
  CLI::Option* o_username =
      add_text(reg, "-u,--username", username, "USERNAME",
               "Login name of user that has sufficient administrator privileges to add agents");
  CLI::Option* o_password = add_text(reg, "-p,--password", password, "PASSWORD", "User password");
  CLI::Option* o_host = add_text(reg, "--agent-host", agent_host, "AGENT_HOST",
                                 "Agent's hostname/IP, accessible from Kelmhold");
  CLI::Option* o_display = add_text(reg, "--agent-display-name", display_name, "AGENT_DISPLAY_NAME",
                                    "Optional agent display name");
  CLI::Option* o_out =
      add_text(reg, "--out", out, "OUT",
               "Directory where SSL credentials will be written to. Defaults to current directory");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return USAGE_ERROR;
  }
  if (!reg->parsed()) {
    std::cerr << app.help();
    return USAGE_ERROR;
  }

  RegisterArgs args;
  auto given = [](CLI::Option* option, std::string& value) -> std::optional<std::string> {
    if (option->count() == 0) return std::nullopt;
    return std::move(value);
  };
  if (o_endpoint->count() > 0) args.api_endpoint = parse_endpoint(api_endpoint);
  if (o_kelmhold->count() > 0) args.kelmhold_server = weburl::parse_host(kelmhold_server);
  args.username = given(o_username, username);
  args.password = given(o_password, password);
  args.agent_host = given(o_host, agent_host);
  args.agent_display_name = given(o_display, display_name);
  args.out = given(o_out, out);
  return args;
}

}  // namespace enlister
