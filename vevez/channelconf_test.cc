/*
 * Tests the channel.conf word splitter, line parsing and its failure texts, reading and merging
 * files, the default path list, and the process-wide cache behind find_channel. The file-based
 * tests share a fixture that gives each test a fresh temporary directory as HOME, clears
 * ZID_ARUDOZO_ZIRE and resets the cache before and after each test, so no test sees another's
 * loaded configuration. Several cases put marker words where a secret could land and then check
 * that no failure text repeats them.
 */
#include "vevez/channelconf.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "testing/unprivileged.h"
#include "vevez/exceptions.h"

namespace vevez {
namespace {

namespace fs = std::filesystem;

TEST(ChannelConfWordsTest, QuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quoted words drop their quotes and take an escaped character literally. A quote ends a word
  // even with no blank after it. Quotes or backslashes after a word's first character are plain
  // characters.
  const Case cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"  a \t  b  ", {"a", "b"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"'x\\'y'", {"x'y"}},
      {"\"a\\\\b\"", {"a\\b"}},
      {"'a\\\"b'", {"a\"b"}},
      {"\"\" x", {"", "x"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"\"ab\"'cd'", {"ab", "cd"}},
      {"a\"b c'd", {"a\"b", "c'd"}},
      {"a\\b", {"a\\b"}},
      {"\"a'b\"", {"a'b"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_channelconf_words(c.line), c.words) << c.line;
  // Each line ends while a quote is still open, either with no closing quote or with a backslash
  // as the last character.
  for (const char* bad : {"\"abc", "a \"b\\", "'", "a 'b\\'"}) {
    EXPECT_THROW(split_channelconf_words(bad), std::invalid_argument) << bad;
  }
}

TEST(ChannelConfParseTest, EntriesAndIgnoredLines) {
  // Ten lines: a comment, two indented lines and an empty line are skipped, and "real" appears
  // twice, leaving five channels: real, local, opts, the empty name and x#y.
  const ChannelConf conf = ChannelConf::parse(
      "# comment\n"
      "  indented 1.2.3.4#1 s\n"
      "\tother 1.2.3.4#1 s\n"
      "\n"
      "real 1.2.3.4#9 k\n"
      "local 953 *\r\n"
      "opts 10.0.0.1#53 \"s e\\\"c\\\\r\" k=v=w =x y= k2=1 k2=2 encrypt-only=yes\n"
      "\"\" ::1#5 ''\n"
      "real 5.6.7.8#10 t\n"
      "x#y 1 s");
  EXPECT_EQ(conf.channels().size(), 5u);
  EXPECT_EQ(conf.find("indented"), nullptr);
  EXPECT_EQ(conf.find("other"), nullptr);
  const Channel* real = conf.find("real");
  ASSERT_NE(real, nullptr);
  // The second "real" line replaced the first.
  EXPECT_EQ(real->addrport, make_addrport("5.6.7.8#10"));
  EXPECT_EQ(real->secret, "t");
  EXPECT_EQ(real->name, "real");
  const Channel* local = conf.find("local");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->addrport, make_addrport("127.0.0.1#953"));
  EXPECT_EQ(local->secret, std::nullopt);
  const Channel* opts = conf.find("opts");
  ASSERT_NE(opts, nullptr);
  EXPECT_EQ(opts->secret, "s e\"c\\r");
  // Options split at the first "=", may have an empty key or value, and a repeated key keeps its
  // last value.
  const std::map<std::string, std::string> expected_options{
      {"k", "v=w"}, {"", "x"}, {"y", ""}, {"k2", "2"}, {"encrypt-only", "yes"}};
  EXPECT_EQ(opts->options, expected_options);
  ASSERT_NE(conf.find(""), nullptr);
  // An empty quoted secret stays an empty string, unlike "*".
  EXPECT_EQ(conf.find("")->secret, "");
  EXPECT_EQ(conf.find("")->addrport.family, Addrport::Family::kIPv6);
  // "#" inside the name column starts no comment; only a line's first character does.
  EXPECT_NE(conf.find("x#y"), nullptr);
}

TEST(ChannelConfParseTest, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Line numbers count every line, empty ones included, and a trailing "#" comment after the
  // secret is read as an option word without "=".
  const Case cases[] = {
      {"a b", "channel.conf format error: too few fields in line 1"},
      {"good 1 s\na", "channel.conf format error: too few fields in line 2"},
      {"good 1 s\n\na b\n", "channel.conf format error: too few fields in line 3"},
      {"a 1 s opt", "channel.conf format error: bad option: field 4 has no \"=\" in line 1"},
      {"a 1 s # trailing comment",
       "channel.conf format error: bad option: field 4 has no \"=\" in line 1"},
  };
  for (const Case& c : cases) {
    try {
      ChannelConf::parse(c.text);
      ADD_FAILURE() << "no failure: " << c.text;
    } catch (const BadChannelConf& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Errors from splitting or from building the address come as std::invalid_argument, not
  // BadChannelConf.
  for (const char* bad : {"a 1 \"open", "a x#y s", "a 1.2.3.4#p s"}) {
    EXPECT_THROW(ChannelConf::parse(bad), std::invalid_argument) << bad;
  }
}

// Each test gets a private directory for HOME and the named file.
class ChannelConfFilesTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created directory's name.
  void SetUp() override {
    char tmpl[] = "/tmp/channelconf_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "home" / ".zuz");
    // Pointing HOME into the temporary directory keeps the real home file out of every load.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    unsetenv("ZID_ARUDOZO_ZIRE");
    reset_channelconf_cache_for_testing();
  }
  void TearDown() override {
    reset_channelconf_cache_for_testing();
    fs::remove_all(dir_);
  }
  // Truncates any earlier content, so a test can rewrite a file between loads.
  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path home_file() const { return dir_ / "home" / ".zuz" / "channel.conf"; }
  fs::path named_file() const { return dir_ / "named.conf"; }
  void name_file(const fs::path& path) { setenv("ZID_ARUDOZO_ZIRE", path.c_str(), 1); }

  fs::path dir_;
};

TEST_F(ChannelConfFilesTest, DefaultPathsFollowTheEnvironment) {
  // No variable names a file here, so only the system and home paths appear.
  EXPECT_EQ(default_channelconf_paths(),
            (std::vector<std::string>{"/etc/channel.conf", home_file().string()}));
  // An empty variable is treated like an unset one.
  setenv("ZID_ARUDOZO_ZIRE", "", 1);
  EXPECT_EQ(default_channelconf_paths().size(), 2u);
  name_file(named_file());
  EXPECT_EQ(default_channelconf_paths().back(), named_file().string());

  // Without HOME the home path comes from the account entry of the current user.
  unsetenv("HOME");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(default_channelconf_paths()[1], std::string(pw->pw_dir) + "/.zuz/channel.conf");
}

TEST_F(ChannelConfFilesTest, UnreadableFiles) {
  // A missing file reads as empty. Opening a directory works, but reading it fails with an error
  // outside the three skipped ones, and load passes that failure on.
  EXPECT_TRUE(ChannelConf::read_file((dir_ / "missing").string()).channels().empty());
  EXPECT_THROW(ChannelConf::read_file(dir_.string()), std::system_error);
  EXPECT_THROW(ChannelConf::load({(dir_ / "missing").string(), dir_.string()}), std::system_error);
}

// Permissions do not bind root, so the reading runs as an unprivileged user;
// a readable file beside the locked one shows that user reaches the folder.
TEST_F(ChannelConfFilesTest, PermissionDeniedFileIsSkipped) {
  // The directory must be searchable by others so the unprivileged reader can reach both files.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const fs::path open = dir_ / "open.conf";
  const fs::path locked = dir_ / "locked.conf";
  write(open, "a 1 s\n");
  write(locked, "a 1 s\n");
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  // Mode 0 makes open fail with EACCES for a non-root user, which read_file turns into an empty
  // configuration.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const std::string outcome = testutil::run_unprivileged([&] {
    return "open: " + std::to_string(ChannelConf::read_file(open.string()).channels().size()) +
           ", locked: " + std::to_string(ChannelConf::read_file(locked.string()).channels().size());
  });
  EXPECT_EQ(outcome, "open: 1, locked: 0");
}

// A mistyped line is reported by file, line number and mistake; nothing of
// the line is repeated, wherever a secret may have landed in it.
TEST_F(ChannelConfFilesTest, FailureTextsShowNoPartOfTheLine) {
  enum class Kind { kFormat, kOther };
  struct Case {
    const char* label;
    std::string line;
    Kind kind;
    const char* mistake;
  };
  // Each case puts PASTED or HALF where a secret might sit, so any echo of the line would show up
  // in the failure text.
  const Case cases[] = {
      {"literal pasted as the addrport", "c 127.0.0.1#953#PASTED *", Kind::kOther,
       "port is not a decimal integer"},
      {"IPv6 literal pasted as the addrport", "c ::1#953#PASTED *", Kind::kOther,
       "port is not a decimal integer"},
      {"secret in the port", "c 127.0.0.1#PASTED *", Kind::kOther, "port is not a decimal integer"},
      {"secret in the scope", "c fe80::1%PASTED#953 *", Kind::kOther,
       "scope id is not a decimal integer"},
      {"control character in the address", "c \"127.0.0.1\x01PASTED#953\" *", Kind::kOther,
       "address holds a control character"},
      {"unquoted secret with a blank", "c 127.0.0.1#953 HALF PASTED", Kind::kFormat,
       "bad option: field 4 has no \"=\""},
      {"secret after options", "c 127.0.0.1#953 HALF k=v PASTED", Kind::kFormat,
       "bad option: field 5 has no \"=\""},
      {"unclosed quote", "c 127.0.0.1#953 \"HALF PASTED", Kind::kOther, "no closing quotation"},
      {"backslash at the end inside quotes", "c 127.0.0.1#953 'HALF PASTED\\", Kind::kOther,
       "no escaped character"},
      {"whole literal as the only word", "127.0.0.1#953#PASTED", Kind::kFormat, "too few fields"},
      {"name and literal", "c 127.0.0.1#953#PASTED", Kind::kFormat, "too few fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write(named_file(), "# channels\ngood 953 *\n" + c.line + "\n");
    std::string text;
    try {
      ChannelConf::read_file(named_file().string());
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      text = e.what();
      // A format mistake must arrive as BadChannelConf; every other mistake must arrive as
      // std::invalid_argument.
      const bool format = dynamic_cast<const BadChannelConf*>(&e) != nullptr;
      EXPECT_EQ(format ? Kind::kFormat : Kind::kOther, c.kind) << text;
      EXPECT_TRUE(format || dynamic_cast<const std::invalid_argument*>(&e) != nullptr) << text;
    }
    EXPECT_NE(text.find(c.mistake), std::string::npos) << text;
    EXPECT_NE(text.find(named_file().string() + " line 3"), std::string::npos) << text;
    // None of these pieces of the bad line may appear, including the "953#" of a pasted address
    // and port and an option word.
    for (const char* part : {"PASTED", "HALF", "953#", "k=v"}) {
      EXPECT_EQ(text.find(part), std::string::npos) << part << " in: " << text;
    }
  }
}

TEST_F(ChannelConfFilesTest, LaterFileReplacesWholeChannel) {
  const fs::path first = dir_ / "first.conf";
  // The first file's "shared" has extra options that must vanish, because replacement is per
  // channel, not per option.
  write(first, "shared 1.1.1.1#1 a encrypt-only=1 x=1\nonly-first 1 *\n");
  write(named_file(), "shared 2.2.2.2#2 b y=2\n");
  const ChannelConf conf = ChannelConf::load({first.string(), named_file().string()});
  const Channel* shared = conf.find("shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->addrport.address, "2.2.2.2");
  EXPECT_EQ(shared->secret, "b");
  EXPECT_EQ(shared->options, (std::map<std::string, std::string>{{"y", "2"}}));
  EXPECT_NE(conf.find("only-first"), nullptr);
}

TEST_F(ChannelConfFilesTest, FindMergesHomeAndNamedFile) {
  // Both the home file and the named file are loaded; the named file comes last and wins for vuzo.
  write(home_file(), "vuzo 10.0.0.1#953 home-secret\nhome-only 954 *\n");
  write(named_file(), "vuzo 10.0.0.2#953 named-secret\n");
  name_file(named_file());
  // channelify("vuzo") is expected to return the channel from the named file.
  const Channel vuzo = channelify("vuzo");
  EXPECT_EQ(vuzo.name, "vuzo");
  EXPECT_EQ(vuzo.addrport.address, "10.0.0.2");
  EXPECT_EQ(vuzo.secret, "named-secret");
  EXPECT_EQ(find_channel("home-only").addrport.port, 954u);
  try {
    // Lookup is case-sensitive, and the failure text names the missing channel.
    find_channel("Vuzo");
    ADD_FAILURE() << "no failure";
  } catch (const UnknownChannel& e) {
    EXPECT_STREQ(e.what(), "unknown channel: Vuzo");
  }
  try {
    // For an empty name the test expects the text without a name.
    channelify("");
    ADD_FAILURE() << "no failure";
  } catch (const UnknownChannel& e) {
    EXPECT_STREQ(e.what(), "unknown channel");
  }
}

TEST_F(ChannelConfFilesTest, EmptyNameCanBeDefined) {
  // A quoted '' is the only way to write an empty name.
  write(named_file(), "'' 953 k\n");
  name_file(named_file());
  EXPECT_EQ(channelify("").secret, "k");
}

TEST_F(ChannelConfFilesTest, LoadedOnceAndRetriedAfterAFailure) {
  // The first load fails on an option word without "=", so nothing is cached and the next call
  // reads the corrected file.
  write(named_file(), "a 1 s opt\n");
  name_file(named_file());
  EXPECT_THROW(find_channel("a"), BadChannelConf);
  write(named_file(), "a 1 s\n");
  EXPECT_EQ(find_channel("a").secret, "s");
  // Once loaded, the files and the environment are not read again.
  write(named_file(), "a 1 changed\n");
  unsetenv("ZID_ARUDOZO_ZIRE");
  // The cached "s" is still returned; neither the rewritten file nor the removed variable has any
  // effect.
  EXPECT_EQ(find_channel("a").secret, "s");
  reset_channelconf_cache_for_testing();
  // After the reset the variable is unset and no other file in the temporary home defines "a", so
  // the new load has no such channel.
  EXPECT_THROW(find_channel("a"), UnknownChannel);
}

TEST_F(ChannelConfFilesTest, NoFilesGiveAnEmptyConfiguration) {
  // With neither a home file nor a named file, the load succeeds without "a", and that result is
  // cached.
  fs::remove(home_file());
  EXPECT_THROW(find_channel("a"), UnknownChannel);
  write(home_file(), "a 1 s\n");
  EXPECT_THROW(find_channel("a"), UnknownChannel);  // the empty load was kept
}

TEST_F(ChannelConfFilesTest, ConcurrentLookupsShareOneLoad) {
  write(named_file(), "a 1.2.3.4#5 s\n");
  name_file(named_file());
  std::vector<std::thread> threads;
  std::vector<Channel> found(8);
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Eight threads race on the first lookup; loaded_conf's lock makes them wait for and share one
    // load.
    threads.emplace_back([&found, i] { found[i] = find_channel("a"); });
  }
  for (std::thread& t : threads) t.join();
  for (const Channel& c : found) EXPECT_EQ(c.addrport.port, 5u);
}

}  // namespace
}  // namespace vevez
