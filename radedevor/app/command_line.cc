#include "radedevor/app/command_line.h"

#include <getopt.h>

#include <string>
#include <vector>

#include "radedevor/constants/version.h"

namespace radedevor {
namespace {

constexpr char kProgram[] = "zoneward";
constexpr char kUsage[] = "usage: zoneward [-h] [--version]\n";
constexpr char kHelp[] =
    "\n"
    "options:\n"
    "  -h, --help  show this help message and exit\n"
    "  --version\n";

int usage_error(std::ostream& err, const std::string& message) {
  err << kUsage << kProgram << ": error: " << message << '\n';
  return 2;
}

}  // namespace

std::optional<int> parse_args(int argc, char** argv, std::ostream& out, std::ostream& err) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  bool version = false;
  std::vector<std::string> unknown;
  optind = 0;  // full re-initialisation, so the parser can run more than once
  opterr = 0;
  for (;;) {
    int option_index = -1;
    int c = getopt_long(argc, argv, "h", kOptions, &option_index);
    if (c == -1) break;
    if (c == 'h') {
      out << kUsage << kHelp;
      return 0;
    }
    if (c == 'V') {
      version = true;
      continue;
    }
    std::string offending = argv[optind - 1];
    if (offending.starts_with("--") && offending.find('=') != std::string::npos &&
        optopt == 'V') {
      return usage_error(err, "argument --version: ignored explicit argument '" +
                                  offending.substr(offending.find('=') + 1) + "'");
    }
    if (optopt != 0 && !offending.starts_with("--")) offending = std::string("-") + char(optopt);
    unknown.push_back(offending);
  }
  for (int i = optind; i < argc; ++i) unknown.push_back(argv[i]);
  if (!unknown.empty()) {
    std::string list;
    for (const std::string& arg : unknown) list += (list.empty() ? "" : " ") + arg;
    return usage_error(err, "unrecognized arguments: " + list);
  }
  if (version) {
    out << VERSION << '\n';
    return 0;
  }
  return std::nullopt;
}

}  // namespace radedevor
