// The main of every test binary: the paths tests read from are set before
// any test runs, whether the binary is started by CTest or by hand. A value
// already in the environment wins, so a run can point elsewhere.
#include <cstdlib>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  setenv("ZW_SHARED_DIR", ZW_TEST_SHARED_DIR, /*overwrite=*/0);
  setenv("ZW_BUILD_DIR", ZW_TEST_BUILD_DIR, /*overwrite=*/0);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
