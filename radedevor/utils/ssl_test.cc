/*
 * Tests the search for the credential directory in a fresh tree under the system temporary
 * directory. SearchCases rebuilds the tree for each case and calls find_ssl_dir on work. Other
 * tests use the process working directory, and check that stat errors other than absence throw
 * std::system_error. Only whether each file is a regular file matters here, not what it holds.
 */
#include "radedevor/utils/ssl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "testing/unprivileged.h"

namespace radedevor {
namespace {

namespace fs = std::filesystem;

// A scratch tree: <root>/work is the working directory, so the candidates are
// <root>/work/ssl and <root>/ssl.
class SslDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ssl-search-XXXXXX").string();
    // mkdtemp fills in the X characters in place and creates the directory, so pattern then names
    // the root.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(work());
  }
  void TearDown() override {
    ::chmod((root_ / "work" / "ssl").c_str(), 0700);
    fs::remove_all(root_);
  }

  fs::path work() const { return root_ / "work"; }
  fs::path parent() const { return root_; }

  static void write(const fs::path& file, const std::string& text = "pem\n") {
    fs::create_directories(file.parent_path());
    // The temporary stream writes and closes at the end of the statement.
    std::ofstream(file) << text;
  }
  static void fill(const fs::path& dir) {
    for (auto name : {AGENT_KEY_PATH, AGENT_CERT_PATH, ROOT_CERTS_PATH}) write(dir / name);
  }

  fs::path root_;
};

TEST_F(SslDirTest, SearchCases) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& work, const fs::path& parent)> setup;
    const char* found;  // "work", "parent" or "" for none
  } cases[] = {
      {"nothing", [](auto&, auto&) {}, ""},
      {"complete in working dir",
       [](auto& w, auto& p) {
         fill(w / "ssl");
         fill(p / "ssl");
       },
       "work"},
      {"complete in parent only", [](auto&, auto& p) { fill(p / "ssl"); }, "parent"},
      {"working dir lacks ca.pem, parent complete",
       [](auto& w, auto& p) {
         fill(w / "ssl");
         // ca.pem is the last of the three names tested, so the other two still pass and the
         // directory is incomplete.
         fs::remove(w / "ssl" / ROOT_CERTS_PATH);
         fill(p / "ssl");
       },
       "parent"},
      {"working dir lacks ca.pem, no parent",
       [](auto& w, auto&) {
         fill(w / "ssl");
         fs::remove(w / "ssl" / ROOT_CERTS_PATH);
       },
       ""},
      {"ssl is a link to a directory",
       [](auto& w, auto& p) {
         fill(p / "real");
         // The link is followed, yet the found path is work/ssl and not real.
         fs::create_directory_symlink(p / "real", w / "ssl");
       },
       "work"},
      {"agent.crt links to a regular file",
       [](auto& w, auto& p) {
         fill(w / "ssl");
         write(p / "chain.pem");
         fs::remove(w / "ssl" / AGENT_CERT_PATH);
         fs::create_symlink(p / "chain.pem", w / "ssl" / AGENT_CERT_PATH);
       },
       "work"},
      {"agent.crt is a dangling link",
       [](auto& w, auto&) {
         fill(w / "ssl");
         fs::remove(w / "ssl" / AGENT_CERT_PATH);
         // stat of the link fails with ENOENT, which counts as absent.
         fs::create_symlink(w / "gone.pem", w / "ssl" / AGENT_CERT_PATH);
       },
       ""},
      {"agent.key is a directory",
       [](auto& w, auto&) {
         fill(w / "ssl");
         fs::remove(w / "ssl" / AGENT_KEY_PATH);
         // A directory is not a regular file, so the search moves on and finds nothing.
         fs::create_directory(w / "ssl" / AGENT_KEY_PATH);
       },
       ""},
      {"ssl is a regular file", [](auto& w, auto&) { write(w / "ssl"); }, ""},
      {"agent.key is a link loop",
       [](auto& w, auto& p) {
         fill(w / "ssl");
         fs::remove(w / "ssl" / AGENT_KEY_PATH);
         // Two links that point at each other make stat fail with ELOOP, which counts as absent,
         // so the parent's complete directory is found.
         fs::create_symlink(w / "ssl" / "loop2", w / "ssl" / AGENT_KEY_PATH);
         fs::create_symlink(w / "ssl" / AGENT_KEY_PATH, w / "ssl" / "loop2");
         fill(p / "ssl");
       },
       "parent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes everything any case creates, so each case starts with an empty work and no ssl or
    // real in the parent.
    fs::remove_all(work());
    fs::remove_all(parent() / "ssl");
    fs::remove_all(parent() / "real");
    fs::create_directories(work());
    c.setup(work(), parent());
    std::optional<fs::path> found = find_ssl_dir(work());
    if (std::string(c.found).empty()) {
      EXPECT_FALSE(found.has_value()) << *found;
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, (std::string(c.found) == "work" ? work() : parent()) / "ssl");
    }
  }
}

TEST_F(SslDirTest, FromProcessWorkingDirectory) {
  fill(work() / "ssl");
  fs::path saved = fs::current_path();
  // The process working directory is restored before any assertion, so a failure cannot leave it
  // changed for later tests.
  fs::current_path(work());
  std::optional<fs::path> found = find_ssl_dir();
  fs::current_path(saved);
  ASSERT_TRUE(found.has_value());
  // current_path gives the directory with links resolved, and the temporary path may pass through
  // links, hence canonical.
  EXPECT_EQ(*found, fs::canonical(work()) / "ssl");
}

TEST_F(SslDirTest, OtherFailuresOfTheTestAreRaised) {
  // A name longer than the system allows fails for a reason other than a
  // missing file, like a permission error does.
  fs::path too_long = work() / std::string(300, 'n') / std::string(300, 'n');
  // Appending components of 255 characters makes the whole path far longer as well.
  for (int i = 0; i < 15; ++i) too_long /= std::string(255, 'n');
  EXPECT_THROW(find_ssl_dir(too_long), std::system_error);
}

// Permissions do not bind root, so the test runs as an unprivileged user; a
// readable directory beside the locked one shows that user reaches the tree.
TEST_F(SslDirTest, PermissionDeniedIsRaised) {
  // The unprivileged user needs search permission on root and work to reach both subdirectories.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work().c_str(), 0755), 0);
  fill(work() / "open");
  fill(work() / "ssl");
  ASSERT_EQ(::chmod((work() / "open").c_str(), 0755), 0);
  // Mode 0 on work/ssl makes stat of any file inside it fail with EACCES.
  ASSERT_EQ(::chmod((work() / "ssl").c_str(), 0), 0);
  const std::string outcome = testutil::run_unprivileged([&] {
    std::string result =
        contains_all_required_ssl_files(work() / "open") ? "open: found" : "open: absent";
    try {
      contains_all_required_ssl_files(work() / "ssl");
      return result + ", locked: no failure";
    } catch (const std::system_error& e) {
      return result + ", locked: " + e.code().message();
    }
  });
  // The open directory must be found, which shows the user reaches the tree, and the locked one
  // must throw permission denied.
  EXPECT_EQ(outcome,
            "open: found, locked: " + std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace
}  // namespace radedevor
