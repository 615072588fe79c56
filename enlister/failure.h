// The registration tool's failure value: a message over a chain of causes,
// and the report that ends a failed run.
#ifndef ENLISTER_FAILURE_H_
#define ENLISTER_FAILURE_H_

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace enlister {

// A failure with a top message and its causes, nearest cause first. Thrown by
// every part of the tool; the run turns it into the report below.
class Failure : public std::exception {
 public:
  explicit Failure(std::string message);
  // A failure whose first cause is `cause` (with that cause's own causes).
  Failure(std::string message, const Failure& cause);

  const std::string& message() const { return chain_.front(); }
  // The causes, nearest first; empty when the failure has none.
  std::vector<std::string> causes() const;
  // The top message alone.
  const char* what() const noexcept override { return chain_.front().c_str(); }

 private:
  std::vector<std::string> chain_;
};

// The failure report: "Error: " and the message, then, when there are causes,
// a blank line, "Caused by:" and one (indented) or several (numbered) causes.
// Ends with exactly one line feed.
std::string format_report(const Failure& failure);

// `text` in double quotation marks, with quotation marks, backslashes and
// control characters written as escapes.
std::string quote(std::string_view text);

// `bytes` as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace enlister

#endif  // ENLISTER_FAILURE_H_
