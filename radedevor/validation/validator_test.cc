/*
 * Tests the validators through their outcomes: a change is built with a chosen action, type and
 * record count, and the result of validate_change is reduced to one comparable text, so each
 * expectation fixes both the exception kind and its exact message. Versions are checked against
 * one table of accepted and refused texts, the CNAME rule against a table of actions and counts,
 * and validate_node against nodes that lack one part after another.
 */
#include "radedevor/validation/validator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "radedevor/status_error.h"

namespace radedevor {
namespace {

// Each of the `records` data entries gets one field, "x0", "x1" and so on, so a count of 0 leaves
// the set with no data at all.
Change change_of(Change::Action action, const std::string& rtype, int records,
                 const std::string& name = "www") {
  Change change;
  change.set_action(action);
  change.mutable_record_set()->set_name(name);
  change.mutable_record_set()->set_rtype(rtype);
  for (int i = 0; i < records; ++i)
    change.mutable_record_set()->add_data()->add_fields("x" + std::to_string(i));
  return change;
}

// "ok", "status <code>: <details>" or "failure: <text>".
std::string outcome_of_validation(const Change& change, const std::optional<std::string>& version) {
  // The StatusError clause is tried first, so a status is reported with its code and details
  // rather than in the plainer failure form.
  try {
    validate_change(change, version);
  } catch (const StatusError& e) {
    return "status " + std::to_string(e.code()) + ": " + e.details();
  } catch (const std::runtime_error& e) {
    return std::string("failure: ") + e.what();
  }
  return "ok";
}

TEST(ValidateChangeTest, MissingTypeOrDataIsAnUnexpectedFailure) {
  EXPECT_EQ(outcome_of_validation(change_of(Change::CREATE, "", 0), "5.5.0.0"),
            "failure: Change is missing record type");
  // A delete gets no exemption here: the data check runs for every action, and in the case above
  // the type check comes first and decides it.
  EXPECT_EQ(outcome_of_validation(change_of(Change::DELETE, "A", 0), "5.5.0.0"),
            "failure: Change is missing record data");
  EXPECT_EQ(outcome_of_validation(change_of(Change::UPSERT, "A", 1), std::nullopt), "ok");
}

TEST(ValidateChangeTest, SvcbAndHttpsNeedServerVersion55) {
  const std::string too_old =
      "status 13: The record type \"SVCB\" is only supported on RadeDevor version "
      "5.5.0.0 or later";
  struct {
    std::string version;
    bool supported;
  } cases[] = {
      {"5.5.0.0", true},     {"5.5.1", true},      {"5.10.0.0", true},
      {"5.5", true},         {"6", true},          {"10.0.0.0", true},
      {"5.5.0.0-rc1", true}, {"05.005.0.0", true}, {"5.99999999999999999999", true},
      {"5.4.9.9", false},    {"5.4", false},       {"4.99.99.99", false},
      {"5.04.9", false},     {"", false},          {"beta", false},
      {"5.x.1", false},      {"5..9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of_validation(change_of(Change::CREATE, "SVCB", 1), c.version),
              c.supported ? "ok" : too_old)
        << c.version;
    EXPECT_EQ(version_at_least(c.version, "5.5.0.0"), c.supported) << c.version;
  }
  EXPECT_EQ(
      outcome_of_validation(change_of(Change::UPSERT, "HTTPS", 1), "5.4.9.9"),
      "status 13: The record type \"HTTPS\" is only supported on RadeDevor version 5.5.0.0 or later");
  // Only the exact type texts are held back.
  EXPECT_EQ(outcome_of_validation(change_of(Change::CREATE, "svcb", 1), "5.4"), "ok");
}

// Even a delete of an SVCB set needs a version; only the "failure: " prefix is checked, not the
// message text.
TEST(ValidateChangeTest, SvcbWithoutServerVersionIsAnUnexpectedFailure) {
  std::string outcome = outcome_of_validation(change_of(Change::DELETE, "SVCB", 1), std::nullopt);
  EXPECT_EQ(outcome.rfind("failure: ", 0), 0u) << outcome;
  EXPECT_EQ(outcome_of_validation(change_of(Change::DELETE, "A", 1), std::nullopt), "ok");
}

// Only DELETE is exempt, so the out-of-range action 7 is refused like CREATE, while the lowercase
// "cname" and a single record pass.
TEST(CnameRuleTest, OnlyDeleteMayCarrySeveralCnameRecords) {
  struct {
    Change::Action action;
    std::string rtype;
    int records;
    bool refused;
  } cases[] = {
      {Change::CREATE, "CNAME", 2, true},
      {Change::UPSERT, "CNAME", 3, true},
      {Change::DELETE, "CNAME", 2, false},
      {Change::CREATE, "CNAME", 1, false},
      {Change::CREATE, "cname", 2, false},
      {Change::CREATE, "A", 2, false},
      {static_cast<Change::Action>(7), "CNAME", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + " " + c.rtype + " " + std::to_string(c.records));
    Change change = change_of(c.action, c.rtype, c.records, "alias");
    if (!c.refused) {
      EXPECT_NO_THROW(throw_if_cname_contains_more_than_one_record(change));
      continue;
    }
    try {
      throw_if_cname_contains_more_than_one_record(change);
      ADD_FAILURE() << "accepted";
    } catch (const StatusError& e) {
      EXPECT_EQ(e.code(), grpc::StatusCode::FAILED_PRECONDITION);
      EXPECT_EQ(e.details(), "The CNAME record set alias must only contain a single record");
    }
  }
}

TEST(ValidateNodeTest, FirstMissingPartIsNamed) {
  struct {
    Node node;
    const char* text;
  } cases[] = {
      {{"", "", {}}, "Node is missing name"},
      {{"x", "", {}}, "Node is missing zone"},
      {{"x", "zone.example.", {}}, "Node is missing data"},
  };
  for (const auto& c : cases) {
    try {
      validate_node(c.node);
      ADD_FAILURE() << "accepted";
    } catch (const StatusError& e) {
      ADD_FAILURE() << "a status instead of an unexpected failure: " << e.details();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_NO_THROW(validate_node(Node{"x", "zone.example.", {"x 1 IN A 192.0.2.1"}}));
}

}  // namespace
}  // namespace radedevor
