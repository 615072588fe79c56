/*
 * Parses channel.conf text into a name-to-Channel map, reads and merges configuration files, and
 * keeps one process-wide merged copy for lookups. Text flows from parse through add_line, once per
 * line, into split_channelconf_words and make_channel, and each entry replaces any earlier one of
 * the same name. read_file feeds a file's bytes to parse, and load merges files in the order
 * given. find_channel goes through loaded_conf, which builds the configuration from
 * default_channelconf_paths on first use under cache_lock and then hands out the same shared copy.
 */
#include "vevez/channelconf.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "absl/strings/str_split.h"
#include "vevez/exceptions.h"

namespace vevez {
namespace {

// Only blank and tab separate words; a carriage return or other white space left inside a line
// stays part of a word.
bool is_separator(char c) { return c == ' ' || c == '\t'; }

// White space as the line rules see it: ASCII spaces and the C0 separators.
bool is_space(char c) {
  // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage return.
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// Failure texts say where the line is and what is wrong with it, never what
// it holds: a secret with a blank spills into the option words, and a
// literal pasted as the addrport puts its secret after a "#".
std::string line_place(std::string_view file, std::size_t line_number) {
  std::string place = file.empty() ? std::string("line ") : std::string(file) + " line ";
  return place + std::to_string(line_number);
}

void add_line(std::map<std::string, Channel, std::less<>>& channels, std::string_view line,
              std::string_view file, std::size_t line_number) {
  if (line.empty() || line.front() == '#' || is_space(line.front())) return;
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  try {
    std::vector<std::string> words = split_channelconf_words(line);
    // Name, addrport and secret are required, so "a b" fails here.
    if (words.size() < 3) {
      throw BadChannelConf("too few fields in " + line_place(file, line_number));
    }
    std::map<std::string, std::string> options;
    // Each word after the third splits at its first "=": "k=v=w" gives key "k" and value "v=w",
    // "=x" gives an empty key, and a repeated key keeps its last value.
    for (std::size_t i = 3; i < words.size(); ++i) {
      const std::size_t eq = words[i].find('=');
      if (eq == std::string::npos) {
        throw BadChannelConf("bad option: field " + std::to_string(i + 1) + " has no \"=\" in " +
                             line_place(file, line_number));
      }
      options[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    Channel c = make_channel(words[0], words[1], words[2], std::move(options));
    // A later line with the same name replaces the whole earlier channel, options included.
    channels.insert_or_assign(words[0], std::move(c));
  } catch (const std::invalid_argument& e) {
    // Errors from splitting or make_channel carry no place, so they are rethrown with a
    // "channel.conf: " prefix and the file and line added.
    throw std::invalid_argument(std::string("channel.conf: ") + e.what() + " in " +
                                line_place(file, line_number));
  }
}

std::optional<std::string> home_directory() {
  // HOME is used whenever it is set; the account database is asked only when it is not.
  if (const char* home = std::getenv("HOME")) return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, hence the 16384-byte fallback.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::mutex cache_lock;
std::shared_ptr<const ChannelConf> cache;  // guarded by cache_lock

// The lock is held through the whole load, so concurrent first callers wait and then share one
// result. If load throws, cache stays empty and the next call tries again.
std::shared_ptr<const ChannelConf> loaded_conf() {
  std::lock_guard<std::mutex> guard(cache_lock);
  if (!cache)
    cache = std::make_shared<const ChannelConf>(ChannelConf::load(default_channelconf_paths()));
  return cache;
}

}  // namespace

// Quotes count only at the start of a word, and a closing quote ends the word at once, so "ab"cd
// gives two words while a"b stays one word. Backslash is special only inside quotes.
std::vector<std::string> split_channelconf_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && is_separator(line[i])) ++i;
    if (i == n) break;
    const char c = line[i];
    std::string word;
    if (c == '"' || c == '\'') {
      ++i;
      while (true) {
        if (i == n) throw std::invalid_argument("no closing quotation");
        if (line[i] == '\\') {
          if (i + 1 == n) throw std::invalid_argument("no escaped character");
          word.push_back(line[i + 1]);
          // The backslash is dropped and the next character is taken as is, so 'x\'y' gives x'y.
          i += 2;
        } else if (line[i] == c) {
          ++i;
          break;
        } else {
          word.push_back(line[i++]);
        }
      }
    } else {
      const std::size_t start = i;
      while (i < n && !is_separator(line[i])) ++i;
      word.assign(line.substr(start, i - start));
    }
    words.push_back(std::move(word));
  }
  return words;
}

ChannelConf ChannelConf::parse(std::string_view text, std::string_view file) {
  ChannelConf conf;
  std::size_t line_number = 0;
  // The empty piece after a last line feed is an empty line: add_line skips it.
  for (absl::string_view line : absl::StrSplit(absl::string_view(text.data(), text.size()), '\n')) {
    add_line(conf.channels_, std::string_view(line.data(), line.size()), file, ++line_number);
  }
  return conf;
}

ChannelConf ChannelConf::read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Missing or forbidden files give an empty configuration, so the default list can name files
    // that do not exist.
    if (err == ENOENT || err == EPERM || err == EACCES) return ChannelConf();
    throw std::system_error(err, std::generic_category(), "cannot open " + path);
  }
  std::string text;
  char buf[8192];
  while (true) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot read " + path);
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return parse(text, path);
}

ChannelConf ChannelConf::load(const std::vector<std::string>& paths) {
  ChannelConf merged;
  // Files are merged in order, so a later file's channel replaces an earlier one of the same name.
  // A failing file aborts the whole load.
  for (const std::string& path : paths) merged.merge(read_file(path));
  return merged;
}

void ChannelConf::merge(const ChannelConf& other) {
  for (const auto& [name, channel] : other.channels_) channels_.insert_or_assign(name, channel);
}

const Channel* ChannelConf::find(std::string_view name) const {
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : &it->second;
}

std::vector<std::string> default_channelconf_paths() {
  std::vector<std::string> paths{"/etc/channel.conf"};
  if (std::optional<std::string> home = home_directory()) {
    paths.push_back(*home + "/.zuz/channel.conf");
  }
  const char* named = std::getenv("ZID_ARUDOZO_ZIRE");
  // An empty value counts as unset.
  if (named != nullptr && *named != '\0') paths.emplace_back(named);
  return paths;
}

Channel find_channel(std::string_view name) {
  std::shared_ptr<const ChannelConf> conf = loaded_conf();
  const Channel* c = conf->find(name);
  // The lookup is exact, letter case included.
  if (c == nullptr) throw UnknownChannel(std::string(name));
  return *c;
}

void reset_channelconf_cache_for_testing() {
  std::lock_guard<std::mutex> guard(cache_lock);
  cache.reset();
}

}  // namespace vevez
