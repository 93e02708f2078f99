// The test program: every test starts from the program's start state.
#include <gtest/gtest.h>

#include "support/state_reset.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vorl_test::remember_start_state();
  ::testing::UnitTest::GetInstance()->listeners().Append(new vorl_test::StartStateBeforeEachTest);
  return RUN_ALL_TESTS();
}
