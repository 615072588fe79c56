// Plain TCP clients of a server on 127.0.0.1, for tests that hold or watch
// connections at the socket level.
#ifndef TESTING_LOOPBACK_H_
#define TESTING_LOOPBACK_H_

#include <chrono>

namespace testutil {

// A blocking TCP connection to 127.0.0.1:`port`; -1 when the connect fails.
int connect_loopback(int port);

// Whether the other end closed `fd` (it reads end of stream) within `within`.
bool closed_within(int fd, std::chrono::milliseconds within = std::chrono::seconds(1));

}  // namespace testutil

#endif  // TESTING_LOOPBACK_H_
