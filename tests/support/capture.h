#pragma once
// Sends the listing and the screen copy to files for the length of a test.
#include <gtest/gtest.h>

#include <string>

#include "driver/status_module.h"
#include "support/job.h"

namespace vorl_test {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_dir(std::string("capture_") + info->test_suite_name() + "_" + info->name());
    status_module::set_defaults();
    status_module::verson = std::string(39, 'v');
    status_module::sysout.open_write(dir_ + "/listing");
    status_module::syscrn.open_write(dir_ + "/screen");
  }
  void TearDown() override {
    status_module::sysout.attach(stdout);
    status_module::syscrn.attach(stderr);
  }
  std::string listing() {
    status_module::sysout.flush();
    return read_file(dir_ + "/listing");
  }
  std::string screen() {
    status_module::syscrn.flush();
    return read_file(dir_ + "/screen");
  }
  std::string dir_;
};

}  // namespace vorl_test
