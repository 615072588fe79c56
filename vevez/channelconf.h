// The channel configuration: channel.conf files mapping names to channels,
// and the process-wide cache that find_channel loads on first use.
//
// File format, one entry a line: NAME ADDRPORT SECRET [KEY=VALUE ...]. Lines
// that begin with "#" or white space are ignored. Words are separated by
// blanks and tabs; a word starting with ' or " runs to the same quote, with
// backslash taking the next character literally.
#ifndef VEVEZ_CHANNELCONF_H_
#define VEVEZ_CHANNELCONF_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vevez/channel.h"

namespace vevez {

class ChannelConf {
 public:
  ChannelConf() = default;

  // Parses the text of the file named `file` (empty for text that comes
  // from no file). Fails with BadChannelConf (too few fields, an option word
  // without "="), or std::invalid_argument for an open quote, a trailing
  // backslash inside quotes, or a bad port or scope id. A failure text names
  // the file, the line number and the mistake, never a word of the line,
  // since a mistyped secret can end up in any column.
  static ChannelConf parse(std::string_view text, std::string_view file = {});
  // Reads one file. A missing or forbidden file (ENOENT, EPERM, EACCES)
  // gives an empty configuration; any other read failure throws
  // std::system_error.
  static ChannelConf read_file(const std::string& path);
  // Reads the files in order and merges them (later files win by name).
  static ChannelConf load(const std::vector<std::string>& paths);

  // Adds `other`'s channels, each replacing a channel of the same name.
  void merge(const ChannelConf& other);

  const Channel* find(std::string_view name) const;
  const std::map<std::string, Channel, std::less<>>& channels() const { return channels_; }

 private:
  std::map<std::string, Channel, std::less<>> channels_;
};

// The three configuration files in merge order: "/etc/channel.conf",
// "<home>/.zuz/channel.conf" (home from HOME, else the account database;
// left out when neither gives one) and $ZID_ARUDOZO_ZIRE when set and not
// empty. The environment is read at each call.
std::vector<std::string> default_channelconf_paths();

// Looks a channel up by exact name in the merged default configuration,
// which is loaded under a lock at the first call and kept for the process's
// life once a load succeeded; a failed load is retried at the next call.
// Fails with UnknownChannel (detail: the name) when no channel has it.
Channel find_channel(std::string_view name);

// For tests only: forgets the cached configuration so the next find_channel
// loads again. Must not race with find_channel.
void reset_channelconf_cache_for_testing();

// Splits one configuration line into words by the quoting rules above.
std::vector<std::string> split_channelconf_words(std::string_view line);

}  // namespace vevez

#endif  // VEVEZ_CHANNELCONF_H_
