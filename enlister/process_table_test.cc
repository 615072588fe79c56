#include "enlister/process_table.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace enlister {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTable, MatchesShortNamesByCaseSensitiveSubstring) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;  // directory, stat text
    bool running;
  };
  const Case cases[] = {
      {{{"1", "1 (init) S 0 1"}, {"42", "42 (zoneward) S 1 42"}}, true},
      {{{"7", "7 (zoneward-svc) R 1 7"}}, true},
      {{{"7", "7 (my zoneward) x) S 1 7"}}, true},  // blanks and ")" inside the name
      {{{"7", "7 (Zoneward) S 1 7"}}, false},
      {{{"7", "7 (zone ward) S 1 7"}}, false},
      {{{"self", "9 (zoneward) S 1 9"}, {"7", "7 (bash) S 1 7"}}, false},  // not a pid
      {{{"7", "garbage"}}, false},
      // An entry that cannot be read, as of a process that just ended.
      {{{"3", ""}, {"42", "42 (zoneward) S 1 42"}}, true},
      {{}, false},
  };
  fs::path root = fs::temp_directory_path() / ("enlister-proc-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [dir, stat] : c.entries) {
      fs::create_directories(root / dir);
      // An empty text stands for an unreadable entry: a folder named "stat".
      if (stat.empty()) {
        fs::create_directories(root / dir / "stat");
      } else {
        std::ofstream(root / dir / "stat") << stat;
      }
    }
    EXPECT_EQ(process_running("zoneward", root), c.running)
        << (c.entries.empty() ? "" : c.entries.back().second);
  }
  fs::remove_all(root);
  EXPECT_FALSE(process_running("zoneward", root));  // no table at all
}

TEST(ProcessTable, FindsARealProcessByItsKernelName) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "enl-probe-7f3a");
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(process_running("enl-probe-7f3a"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_running("enl-probe-7f3a"));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace enlister
