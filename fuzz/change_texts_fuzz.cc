// One CREATE change as a caller might send it, checked and, when the check
// passes, turned into its record line. The input's first line is the
// record-set name, the second the type, the third the comment, every further
// line one data field. A line that passed the check must read back as the
// change's own owner, TTL, type and comment: nothing a caller writes may add
// a record, end the line early or move text between its parts.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dnstext/error.h"
#include "dnstext/tokenizer.h"
#include "radedevor/status_error.h"
#include "radedevor/utils/changes.h"

namespace {

using tollvane::agent::dns::v1alpha1::Change;

std::string_view next_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

void check_line(const std::string& line, const Change& change) {
  const auto& set = change.record_set();
  const std::string& comment = set.data(0).quarvel_properties().comment();
  for (char c : line) {
    if (c == '\n' || c == '\r' || c == '\0') std::abort();
  }
  dnstext::Tokens tokens;
  try {
    tokens = dnstext::tokenize(line);
  } catch (const dnstext::ParseError&) {
    std::abort();
  }
  if (tokens.items.size() < 3) std::abort();
  if (tokens.items[0].raw != (set.name().empty() ? "@" : set.name())) std::abort();
  if (tokens.items[1].raw != "300" || tokens.items[2].raw != set.rtype()) std::abort();
  if (comment.empty() ? tokens.comment.has_value() : tokens.comment != comment) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(bytes), size);
  radedevor::Changes changes;
  Change& change = *changes.Add();
  change.set_action(Change::CREATE);
  auto& set = *change.mutable_record_set();
  set.set_name(std::string(next_line(rest)));
  set.set_rtype(std::string(next_line(rest)));
  set.set_ttl(300);
  auto& data = *set.add_data();
  data.mutable_quarvel_properties()->set_comment(std::string(next_line(rest)));
  while (!rest.empty()) data.add_fields(std::string(next_line(rest)));

  try {
    radedevor::check_change_texts(changes, "zone.example.");
  } catch (const radedevor::StatusError& e) {
    if (e.code() != grpc::StatusCode::INVALID_ARGUMENT) std::abort();
    return 0;
  }
  radedevor::ZoneUpdate update;
  try {
    update = radedevor::changes_to_zone_update(
        [](std::string_view) -> radedevor::Node { std::abort(); }, changes, "9.18.0.0");
  } catch (const std::runtime_error&) {
    return 0;  // the change checks' own refusals: no type, no data
  }
  if (update.add.size() != 1 || !update.remove.empty()) std::abort();
  // A line without data is the line's own form for a record without data.
  if (data.fields_size() > 0 && !update.add.front().data->empty())
    check_line(update.add.front().line(), change);
  return 0;
}
