#pragma once
// Every test starts from the state the program has when it starts: the state
// units (status_module, data_module and the others) hold their
// initial values, the units hold no file, the floating-point flags are clear
// and the thread settings are those of the start. So a test passes or fails
// on its own, in any order, in one process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl_test {

// Takes the start values of every state variable; called once, before any test.
void remember_start_state();
// Puts every state variable back to its start value, closes the files of the
// units, clears the floating-point flags, removes routines installed by tests
// and restores the thread settings.
void restore_start_state();
// The qualified names of the state variables that restore_start_state covers.
std::vector<std::string> restored_state_names();

// Calls restore_start_state before each test.
class StartStateBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { restore_start_state(); }
};

}  // namespace vorl_test
