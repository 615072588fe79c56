#include "radedevor/validation/validator.h"

#include <algorithm>
#include <vector>

#include "agentutils/split.h"
#include "radedevor/failure.h"

namespace radedevor {

namespace {

// The digits that a version component begins with, without leading zeros.
// A component such as "0-rc1" counts by its leading number, and one without
// leading digits counts as 0: a build or release tag never makes a server
// look older than its release number says.
std::string_view leading_number(std::string_view component) {
  std::size_t digits = 0;
  while (digits < component.size() && component[digits] >= '0' && component[digits] <= '9')
    ++digits;
  std::string_view number = component.substr(0, digits);
  while (!number.empty() && number.front() == '0') number.remove_prefix(1);
  return number;
}

std::vector<std::string_view> version_components(std::string_view version) {
  std::vector<std::string_view> out;
  for (std::string_view component : agentutils::split(version, '.'))
    out.push_back(leading_number(component));
  return out;
}

// Compares numbers of any length as digit texts without leading zeros.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int order = a.compare(b);
  return (order > 0) - (order < 0);
}

}  // namespace

bool version_at_least(std::string_view version, std::string_view minimum) {
  std::vector<std::string_view> have = version_components(version);
  std::vector<std::string_view> want = version_components(minimum);
  std::size_t count = std::max(have.size(), want.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view a = i < have.size() ? have[i] : std::string_view();
    std::string_view b = i < want.size() ? want[i] : std::string_view();
    if (int order = compare_numbers(a, b); order != 0) return order > 0;
  }
  return true;
}

void validate_node(const Node& node) {
  if (node.name.empty()) throw unexpected_condition("Node is missing name");
  if (node.zone.empty()) throw unexpected_condition("Node is missing zone");
  if (node.data.empty()) throw unexpected_condition("Node is missing data");
}

void validate_change(const Change& change, const std::optional<std::string>& server_version) {
  const auto& set = change.record_set();
  if (set.rtype().empty()) throw unexpected_condition("Change is missing record type");
  if (set.data().empty()) throw unexpected_condition("Change is missing record data");
  if (set.rtype() == "SVCB" || set.rtype() == "HTTPS") {
    if (!server_version) {
      throw unexpected_condition("The server gave no version, so support of record type " +
                                 set.rtype() + " is unknown");
    }
    if (!version_at_least(*server_version, "5.5.0.0")) {
      throw internal("The record type \"" + set.rtype() +
                     "\" is only supported on RadeDevor version 5.5.0.0 or later");
    }
  }
}

void throw_if_cname_contains_more_than_one_record(const Change& change) {
  const auto& set = change.record_set();
  if (change.action() != Change::DELETE && set.rtype() == "CNAME" && set.data_size() > 1) {
    throw failed_precondition("The CNAME record set " + set.name() +
                              " must only contain a single record");
  }
}

}  // namespace radedevor
