#pragma once
// Every test starts from the state the program has when it starts: the state
// units (status_module, data_module and the others) hold their
// initial values, the units hold no file, the floating-point flags are clear
// and the thread settings are those of the start. So a test passes or fails
// on its own, in any order, in one process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorl_test {

// Takes the start values of every state variable; called once, before any test.
void remember_start_state();
// Puts every state variable back to its start value, closes the files of the
// units, clears the floating-point flags, removes routines installed by tests
// and restores the thread settings.
void restore_start_state();
// Every state variable as it stands when the object is made, put back by
// put_back(): what a statement changed before it stopped is undone, as if it
// had run in a process of its own. The output units are opened again on
// their files where the stop closed them (a file written keeps what was
// written; the binary units stay closed).
class SavedState {
 public:
  SavedState();
  void put_back() const;

 private:
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

// The qualified names of the state variables that restore_start_state covers.
std::vector<std::string> restored_state_names();

// Calls restore_start_state before each test.
class StartStateBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { restore_start_state(); }
};

}  // namespace vorl_test
