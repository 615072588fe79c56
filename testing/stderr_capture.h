// Redirects the process's standard error (file descriptor 2) into a
// temporary file for the capture's lifetime, so a test can read what was
// written there, records and traces included.
#ifndef TESTING_STDERR_CAPTURE_H_
#define TESTING_STDERR_CAPTURE_H_

#include <string>

namespace testutil {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to standard error since the capture began.
  std::string text() const;

 private:
  int saved_fd_;
  int file_fd_;
};

}  // namespace testutil

#endif  // TESTING_STDERR_CAPTURE_H_
