// Runs a check as an unprivileged user, so that tests of permission failures
// mean something also when the tests run as root (as they do in CI).
#ifndef TESTING_UNPRIVILEGED_H_
#define TESTING_UNPRIVILEGED_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace testutil {

// The account run_unprivileged switches to: nobody.
inline constexpr uid_t UNPRIVILEGED_ID = 65534;

// Runs `check` in a child process and returns the text it returns. When
// this process is root, the child first drops every group and becomes
// UNPRIVILEGED_ID (user and group), so what it touches must be reachable by
// that user. When the child cannot drop, throws, or ends abnormally, the
// result is a text beginning with "child:" that says so.
std::string run_unprivileged(const std::function<std::string()>& check);

}  // namespace testutil

#endif  // TESTING_UNPRIVILEGED_H_
