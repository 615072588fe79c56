// Questions on the terminal: drawn on standard error, answered with keys
// from the terminal.
#ifndef ENLISTER_PROMPTS_H_
#define ENLISTER_PROMPTS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "enlister/failure.h"

namespace enlister {

// Thrown when a prompt cannot run: standard error is not a terminal ("Not a
// terminal"), the input ended, or the terminal reported an error.
class PromptUnavailable : public Failure {
 public:
  using Failure::Failure;
};

// A check on an answer: nullopt accepts it, a text refuses it with that message.
using AnswerCheck = std::function<std::optional<std::string>(const std::string& answer)>;

// Asks `text` until an answer passes `check` (when given). An empty answer
// takes `default_answer` when there is one, and otherwise asks again. A
// refused answer shows the check's message as an error line. Answers are
// taken as typed.
std::string ask(std::string_view text, const std::optional<std::string>& default_answer,
                const AnswerCheck& check = nullptr);

// Asks `text` and then `confirm_text` with the input hidden, re-asking either
// question on an empty answer, and both after showing `mismatch` when the two
// answers differ.
std::string ask_confirmed_secret(std::string_view text, std::string_view confirm_text,
                                 std::string_view mismatch);

}  // namespace enlister

#endif  // ENLISTER_PROMPTS_H_
