#include "bench/e2e/direct_client.h"

#include <optional>
#include <stdexcept>

#include "bench/e2e/dataset.h"
#include "vevez/session.h"

namespace e2e {

void direct_version(const std::string& channel) {
  vevez::SessionScope session = vevez::session::connect(channel);
  const vevez::Table reply = session->tell(vevez::Table{{"type", "version"}});
  const std::string* version = reply.binary("version");
  if (version == nullptr || *version != SERVER_VERSION) {
    throw std::runtime_error("the version reply holds no version " + std::string(SERVER_VERSION));
  }
}

WalkCount walk_record_zone(const std::string& channel, std::chrono::milliseconds limit) {
  // The deadline is taken before connecting, so connect time counts against `limit`.
  const auto until = std::chrono::steady_clock::now() + limit;
  vevez::SessionScope session = vevez::session::connect(channel);
  vevez::Reader reader =
      session->sequence(vevez::Table{{"type", "node.mget"}, {"zone", RECORD_ZONE}, {"view", VIEW}});
  WalkCount count;
  // The loop ends when the reader yields no table.
  while (std::optional<vevez::Table> node = reader.next()) {
    const vevez::List* lines = node->list("data");
    if (lines == nullptr) throw std::runtime_error("a node without record lines");
    ++count.nodes;
    count.records += lines->size();
    // The +1 is the line feed each record line would have in a zone file.
    for (const vevez::Value& line : *lines) count.text_bytes += line.bytes().size() + 1;
    // Checked only between nodes, so a single reader.next() that stalls runs past `limit` without
    // being cut off.
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("the node walk took too long");
  }
  return count;
}

}  // namespace e2e
