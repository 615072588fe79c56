/*
 * Runs a registration from start to end. It checks the output folder, then obtains the endpoint,
 * credentials, agent host and optional display name, taking each from the arguments or from a
 * prompt whose answer is checked before it is accepted. A check returns a message to show and ask
 * again, or nullopt to accept. Credentials are set before the agent host is asked for, because
 * that check calls verify_agent, which sends them. Then a key and a certificate request are made,
 * the agent is bootstrapped, the issued certificates are checked, the files are written and a
 * restart or install hint is printed.
 */
#include "enlister/register.h"

#include <filesystem>
#include <variant>

#include "enlister/certificate_request.h"
#include "enlister/credential_files.h"
#include "enlister/endpoint.h"
#include "enlister/failure.h"
#include "enlister/host_name.h"
#include "enlister/issued_certificates.h"
#include "enlister/process_table.h"
#include "enlister/prompts.h"

namespace enlister {
namespace {

constexpr char SUCCESS_TEXT[] = "Successfully added agent to Quarvel\n";
constexpr char RESTART_HINT[] =
    "Please restart the RadeDevor Agent:\n\tsudo ./svc.sh stop && sudo ./svc.sh start\n"
    "The agent will be accessible through Quarvel Harrowdeck\n";
constexpr char INSTALL_HINT[] =
    "Please ensure that the RadeDevor Agent has been installed and is running\n\tsudo ./install\n"
    "The agent will be accessible through Quarvel Harrowdeck\n";
constexpr char AGENT_PROCESS_NAME[] = "zoneward";

QuarvelClient make_client(const weburl::Url& endpoint,
                          const std::optional<std::string>& kelmhold_server) {
  try {
    return QuarvelClient(endpoint, kelmhold_server);
  } catch (const Failure& e) {
    // A client that cannot be built ends the run under this text, with the HTTP client's reason as
    // the cause.
    throw Failure("Failed to create HTTP client", e);
  }
}

// Asks with `ask_fn`; a prompt that cannot run ends the run with `missing`.
template <typename Ask>
std::string ask_or_fail(Ask ask_fn, const char* missing) {
  try {
    return ask_fn();
  } catch (const PromptUnavailable&) {
    // Only PromptUnavailable becomes the `missing` failure; other exceptions pass through
    // unchanged.
    throw Failure(missing);
  }
}

std::optional<std::string> check_endpoint(const std::string& answer,
                                          const std::optional<std::string>& kelmhold_server) {
  std::optional<weburl::Url> url;
  try {
    url = parse_endpoint(answer);
  } catch (const Failure& e) {
    return "Endpoint " + answer +
           " is not valid, please enter another value.\n\tError: " + e.message();
  }
  // A new probe client is built for every answer; a construction failure here is not turned into a
  // retry message, so it ends the run.
  QuarvelClient probe = make_client(*url, kelmhold_server);
  try {
    probe.verify_api_endpoint();
  } catch (const Failure& e) {
    return "API endpoint " + answer +
           " is not valid, please enter another value.\n\tError: " + e.message();
  }
  return std::nullopt;
}

std::optional<std::string> check_agent_host(const std::string& answer, QuarvelClient& client) {
  try {
    weburl::parse_host(answer);
  } catch (const weburl::ParseError&) {
    return "Please enter a valid agent hostname or an IP address";
  }
  try {
    QuarvelResponse<VerifyAgentHostResponse> reply = client.verify_agent({answer});
    // A refusal from the server is shown as a retry message with a hint added.
    if (const auto* refusal = std::get_if<QuarvelError>(&reply)) {
      return refusal->message +
             "\nPlease make sure that the agent hostname is resolvable and/or the IP reachable "
             "from Tollvane Kelmhold.";
    }
    return std::nullopt;
  } catch (const Failure& e) {
    // A send or decoding failure is shown quoted, and the prompt asks again.
    return quote(e.message());
  }
}

}  // namespace

weburl::Url prompt_for_api_endpoint(const std::optional<std::string>& kelmhold_server) {
  std::string answer =
      ask("Enter Quarvel API endpoint", std::nullopt,
          [&](const std::string& typed) { return check_endpoint(typed, kelmhold_server); });
  // The checked answer is parsed a second time, because check_endpoint keeps no URL.
  return parse_endpoint(answer);
}

std::string get_agent_host(const RegisterArgs& args, QuarvelClient& client) {
  // A host given as an argument skips check_agent_host, so the server does not check it before
  // bootstrapping.
  if (args.agent_host) return *args.agent_host;
  return ask_or_fail(
      [&] {
        return ask("Enter agent hostname or IP address", offered_machine_host_name(),
                   [&](const std::string& typed) { return check_agent_host(typed, client); });
      },
      "missing agent hostname");
}

int run_register(const RegisterArgs& args, std::ostream& out) {
  std::filesystem::path out_dir;
  if (args.out) {
    out_dir = *args.out;
    std::error_code ec;
    if (!std::filesystem::is_directory(out_dir, ec)) {
      throw Failure(lossy_utf8(*args.out) + " is not a valid output directory");
    }
  }

  weburl::Url endpoint =
      args.api_endpoint ? *args.api_endpoint : prompt_for_api_endpoint(args.kelmhold_server);
  QuarvelClient client = make_client(endpoint, args.kelmhold_server);

  std::string username =
      args.username
          ? *args.username
          : ask_or_fail([] { return ask("Enter username", std::string("administrator")); },
                        "missing username");
  std::string password =
      args.password ? *args.password
                    : ask_or_fail(
                          [] {
                            return ask_confirmed_secret("Enter password", "Confirm password",
                                                        "Passwords mismatching");
                          },
                          "missing password");
  client.set_basic_auth(std::move(username), std::move(password));

  std::string agent_host_text = get_agent_host(args, client);
  // The parsed form of the host goes into the certificate's alternative name, while the text as
  // typed is sent as agentHostname.
  std::string agent_host = [&] {
    try {
      return weburl::parse_host(agent_host_text);
    } catch (const weburl::ParseError& e) {
      throw Failure("Agent host should be a valid hostname or an IP address", Failure(e.what()));
    }
  }();

  std::optional<std::string> display_name = args.agent_display_name;
  if (!display_name) {
    try {
      std::string answer = ask("Enter agent display name", agent_host_text);
      // Accepting the offered default leaves display_name empty, so the request omits the key.
      if (answer != agent_host_text) display_name = std::move(answer);
    } catch (const PromptUnavailable&) {
      // The display name is optional: the registration goes on without one.
    }
  }

  // The key stays owned by AgentKey; only raw pointers from key.get() are handed on.
  AgentKey key = generate_agent_key();
  std::string request_pem = make_certificate_request(key.get(), alt_name_for_host(agent_host));

  QuarvelResponse<BootstrapAgentResponse> reply =
      client.bootstrap_agent({agent_host_text, display_name, request_pem});
  // A refusal is printed with its code and message instead of thrown, and no files are written.
  if (const auto* refusal = std::get_if<QuarvelError>(&reply)) {
    out << "Error occurred:\n\tCode: " << refusal->code << "\n\tMessage: " << refusal->message
        << "\nPlease try again and make sure Quarvel Kelmhold is able to connect to this agent.\n"
        << std::flush;
    return 0;
  }
  const auto& accepted = std::get<BootstrapAgentResponse>(reply);
  // Runs before the success text is printed and before any file is written.
  check_issued_certificates(key.get(), accepted);
  out << SUCCESS_TEXT << std::flush;
  // out_dir is empty when no output folder was given; the private key PEM is produced only through
  // the callback.
  write_credential_files(
      out_dir, [&] { return private_key_pem(key.get()); }, accepted.client_root_certificate,
      accepted.server_certificate);
  // Which hint is printed depends on whether a process named zoneward is running.
  out << (process_running(AGENT_PROCESS_NAME) ? RESTART_HINT : INSTALL_HINT) << std::flush;
  return 0;
}

}  // namespace enlister
