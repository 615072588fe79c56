#include "radedevor/app/command_line.h"

#include <getopt.h>

#include <string>
#include <string_view>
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
  int last_unknown = -1;  // argv index last reported, so a cluster is named once
  auto report = [&](int index) {
    if (index != last_unknown) unknown.push_back(argv[index]);
    last_unknown = index;
  };
  optind = 0;  // full re-initialisation, so the parser can run more than once
  opterr = 0;
  for (;;) {
    // "+" keeps arguments in place, so optind names the element being read:
    // an unknown short option is reported as the whole argument holding it.
    int current = optind == 0 ? 1 : optind;
    int option_index = -1;
    int c = getopt_long(argc, argv, "+h", kOptions, &option_index);
    if (c == -1) {
      if (optind >= argc) break;
      if (std::string_view(argv[optind - 1]) == "--") {
        for (int i = optind; i < argc; ++i) report(i);
        break;
      }
      report(optind++);  // a positional argument; options may follow it
      continue;
    }
    if (c == 'h') {
      out << kUsage << kHelp;
      return 0;
    }
    if (c == 'V') {
      version = true;
      continue;
    }
    std::string_view offending = argv[current];
    if (offending.starts_with("--") && offending.find('=') != std::string_view::npos &&
        optopt == 'V') {
      return usage_error(err, "argument --version: ignored explicit argument '" +
                                  std::string(offending.substr(offending.find('=') + 1)) + "'");
    }
    report(current);
  }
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
