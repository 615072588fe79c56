/*
 * Checks the CCException family: that each kind's what() text follows the detail rule, that kinds
 * are caught singly or through the root, and that a thrown kind keeps its type and text when
 * carried in an exception_ptr.
 */
#include "vevez/exceptions.h"

#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace vevez {
namespace {

// One row: a thrower, the what() text it must produce, the detail() it keeps and the kind() name
// it reports.
struct TextCase {
  std::function<void()> raise;
  std::string text;
  std::optional<std::string> detail;
  std::string kind;
};

TEST(CCExceptionTest, TextFollowsDetailRule) {
  // The rows cover each text rule: a detail follows the fixed text after ": "; an empty detail
  // leaves the fixed text alone but is still kept as "" rather than nullopt; Error shows its
  // detail alone and falls back to its fixed text only when that detail is empty.
  const TextCase cases[] = {
      {[] { throw BadAuth("signature mismatch"); }, "bad CC auth: signature mismatch",
       "signature mismatch", "BadAuth"},
      {[] { throw MessageTooBig(); }, "message too big", std::nullopt, "MessageTooBig"},
      {[] { throw UnknownChannel(""); }, "unknown channel", "", "UnknownChannel"},
      {[] { throw Error(""); }, "unknown error", "", "Error"},
      {[] { throw Error("exists"); }, "exists", "exists", "Error"},
      {[] { throw Error("not found"); }, "not found", "not found", "Error"},
      {[] { throw Timeout(); }, "timeout", std::nullopt, "Timeout"},
      {[] { throw Closing(); }, "session closing", std::nullopt, "Closing"},
      {[] { throw NeedSecret(); }, "cannot encrypt without a secret", std::nullopt, "NeedSecret"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      // Reached only when raise() returns without throwing.
      FAIL() << "no throw for " << c.text;
    } catch (const CCException& e) {
      EXPECT_EQ(e.what(), c.text);
      EXPECT_EQ(e.detail(), c.detail) << c.text;
      EXPECT_STREQ(e.kind(), c.kind.c_str());
    }
  }
}

TEST(CCExceptionTest, KindsAreCaughtAloneAndThroughRoot) {
  EXPECT_THROW(throw Error("x"), Error);
  EXPECT_THROW(throw Timeout(), CCException);
  EXPECT_THROW(throw Timeout(), std::exception);
  // A handler for Error must let a Timeout pass.
  bool caught_as_error = false;
  // The inner handler catches only Error, so a Timeout must pass it and reach the outer handler;
  // caught_as_error stays false only while the two kinds are siblings.
  try {
    try {
      throw Timeout();
    } catch (const Error&) {
      caught_as_error = true;
    }
  } catch (const Timeout&) {
  }
  EXPECT_FALSE(caught_as_error);
}

TEST(CCExceptionTest, CopiesAcrossThreadsKeepKindAndText) {
  // The exception_ptr holds the BadNoncing; rethrowing must still match the derived kind and keep
  // the combined text.
  std::exception_ptr p = std::make_exception_ptr(BadNoncing("replay"));
  try {
    std::rethrow_exception(p);
  } catch (const BadNoncing& e) {
    EXPECT_STREQ(e.what(), "bad noncing: replay");
  }
}

}  // namespace
}  // namespace vevez
