// A listener on loopback whose accept queue is full: the kernel drops the
// opening segment of any further connect to it, which then neither completes
// nor fails until the kernel's retries run out.
#ifndef TESTING_FULL_LISTENER_H_
#define TESTING_FULL_LISTENER_H_

#include <string>
#include <vector>

namespace testutil {

class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // Whether a connect was seen to stay pending; tests depend on it.
  bool full() const { return full_; }
  // "127.0.0.1#<port>", the start of a channel literal.
  std::string where() const { return "127.0.0.1#" + std::to_string(port_); }

 private:
  int listener_;
  int port_ = 0;
  std::vector<int> clients_;
  bool full_ = false;
};

}  // namespace testutil

#endif  // TESTING_FULL_LISTENER_H_
