// Runs the built cctell program against the command-channel stand-in.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>  // std::system
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/ccserver.h"

namespace {

using testutil::CcServer;
using testutil::CcServerOptions;
using vevez::Table;

// The shell command's exit status (-1 when it did not exit normally) and the two captured streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the binary through the shell with each argument in single quotes and both streams
// redirected into a directory named after this process id, which is removed once the files are
// read.
Outcome cctell(const std::vector<std::string>& args) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("cctell-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string command = CCTELL_PATH;
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  const int raw = std::system(command.c_str());
  // WEXITSTATUS means something only after a normal exit; a death by signal shows as -1.
  Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
  std::filesystem::remove_all(dir);
  return run;
}

// "n" is stored as an int, but item_lines expects it printed back as a quoted string such as "2".
std::vector<Table> items(int count) {
  std::vector<Table> v;
  for (int i = 0; i < count; ++i) v.push_back(Table{{"name", "v" + std::to_string(i)}, {"n", i}});
  return v;
}

// The JSON lines of a walk: the first reply repeats the request's type, the
// replies to "next" requests say "next", and batch list items have no type.
std::string item_lines(const std::string& type, int count, bool batched) {
  // For "zone.mget" with count 2, batched: {"type":"zone.mget","name":"v0","n":"0"} then
  // {"name":"v1","n":"1"}; unbatched, the second line would also carry "type":"next".
  std::string lines;
  for (int i = 0; i < count; ++i) {
    std::string head;
    if (i == 0) {
      head = "\"type\":\"" + type + "\",";
    } else if (!batched) {
      head = "\"type\":\"next\",";
    }
    lines += "{" + head + "\"name\":\"v" + std::to_string(i) + "\",\"n\":\"" + std::to_string(i) +
             "\"}\n";
  }
  return lines;
}

TEST(CctellTest, TellsAndWalksSequencesInEveryEncryptionMode) {
  // Every case runs once per grant value, with a fresh server for each.
  for (const std::string grant : {"", "aes256", "aes256z"}) {
    CcServerOptions options;
    options.secret = "s3cret";
    options.grant = grant;
    CcServer server(options);
    server.on("zone.get", testutil::echo());
    testutil::SequenceStyle batch;
    batch.batch = true;
    server.on("view.mget", testutil::sequence(items(3)));
    server.on("zone.mget", testutil::sequence(items(25), batch));
    server.on("zone.add", testutil::reply_error("exists"));

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out;
      std::string err;
    };
    const std::string ch = server.channel();
    const Case cases[] = {
        {{ch, "zone.get", "zone=example.com", "view=default"},
         0,
         "{\"type\":\"zone.get\",\"zone\":\"example.com\",\"view\":\"default\"}\n",
         ""},
        {{"--sequence", ch, "view.mget"}, 0, item_lines("view.mget", 3, false), ""},
        {{"--sequence", ch, "zone.mget", "view=default"}, 0, item_lines("zone.mget", 25, true), ""},
        {{ch, "zone.add", "zone=a."}, 1, "", "exists\n"},
    };
    for (const Case& c : cases) {
      const Outcome run = cctell(c.args);
      // The grant and request type in each message tell which of the twelve runs (three grants by
      // four cases) failed.
      EXPECT_EQ(run.status, c.status) << grant << " " << c.args[1];
      EXPECT_EQ(run.out, c.out) << grant << " " << c.args[1];
      EXPECT_EQ(run.err, c.err) << grant << " " << c.args[1];
    }
  }
}

TEST(CctellTest, ConnectionFailuresExitWithStatusOne) {
  CcServerOptions options;
  options.grant = "";
  options.secret = "a";
  CcServer server(options);
  // A literal with the server's port but secret "b" where the server has "a"; cctell must exit 1
  // with an error text and no output.
  const std::string wrong_secret = "127.0.0.1#" + std::to_string(server.port()) + "#b";
  const Outcome run = cctell({wrong_secret, "version"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
  // "novalue" has no '=', a usage error that exits 2 before any connection is tried, so port 1 is
  // never dialled.
  EXPECT_EQ(cctell({"127.0.0.1#1", "version", "novalue"}).status, 2);
}

}  // namespace
