// The test program. The program keeps no state of its own between jobs, so
// the tests run in any order in one process with nothing to reset.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
