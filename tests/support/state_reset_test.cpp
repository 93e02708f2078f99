// The start state that every test begins from: complete, and restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "model/data_module.h"
#include "support/job.h"
#include "support/state_reset.h"

namespace {

// The mutable variables that the headers under src declare at namespace
// scope ("inline" and neither const nor constexpr, not a function), with
// their namespaces.
std::set<std::string> declared_state() {
  // Works line by line on the text of the .h files, so the headers must keep one form: a namespace
  // opens and closes on lines of its own, the closing one marked "// namespace", and a variable
  // starts its line with "inline ".
  std::set<std::string> names;
  const std::regex opens(R"(^namespace ([A-Za-z_:0-9]+) \{)"), closes(R"(^\}\s*// namespace)");
  const std::regex more(R"(,\s*([A-Za-z_]\w*)\s*=)");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vorl_test::source_path("src"))) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::vector<std::string> scope;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      // A line that opens a::b pushes one entry, "a::b", because a single closing line ends it.
      if (std::regex_search(line, m, opens)) {
        scope.push_back(m[1]);
        continue;
      }
      if (std::regex_search(line, closes)) {
        if (!scope.empty()) scope.pop_back();
        continue;
      }
      if (line.rfind("inline ", 0) != 0) continue;
      // The 7 skips "inline ", and the same 7 is taken off the position of "//" because substr
      // wants a length.
      std::string body = line.substr(7, line.find("//") == std::string::npos ? std::string::npos : line.find("//") - 7);
      if (body.rfind("constexpr", 0) == 0 || body.rfind("const ", 0) == 0) continue;
      // From "int a = 1, b = 2;" head is "int a " and rest is "= 1, b = 2;". The last word of head
      // gives a, and the pattern more then finds b, which needs an "=" of its own.
      const std::string head = body.substr(0, body.find_first_of("={;["));
      if (head.find('(') != std::string::npos) continue;  // a function
      std::string prefix;
      for (const auto& s : scope) prefix += s + "::";
      const auto last = head.find_last_not_of(' ');
      // With no separator before the name find_last_of gives npos, and npos + 1 wraps to 0, the
      // start of head.
      const auto first = head.find_last_of(" *&", last) + 1;
      names.insert(prefix + head.substr(first, last + 1 - first));
      const std::string rest = body.substr(head.size());
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), more); it != std::sregex_iterator(); ++it)
        names.insert(prefix + (*it)[1].str());
    }
  }
  return names;
}

}  // namespace

TEST(StartState, EveryStateVariableIsRestored) {
  const std::set<std::string> declared = declared_state();
  ASSERT_FALSE(declared.empty());  // the headers were found and read (a known name is checked below)
  const auto names = vorl_test::restored_state_names();
  const std::set<std::string> restored(names.begin(), names.end());
  // Both directions are checked: this loop catches a new variable nobody restores, the next one a
  // listed name whose declaration has gone.
  for (const auto& name : declared)
    EXPECT_TRUE(restored.count(name)) << name << " is not restored before each test: add it to tests/support/state_reset.cpp";
  for (const auto& name : restored) EXPECT_TRUE(declared.count(name)) << name << " is no longer declared";
  EXPECT_TRUE(declared.count("data_module::pim2index3upbd"));  // the second name of a declaration
}

TEST(StartState, RestoresValuesArraysAndFlags) {
  namespace sm = status_module;
  namespace dm = data_module;
  sm::nprimy = 12;
  dm::pim2.allocate(1, 1, 1, 1);
  // Raised flags stay set until something clears them, so the last check holds only if the restore
  // does so.
  std::feraiseexcept(FE_OVERFLOW | FE_INVALID);
  vorl_test::restore_start_state();
  EXPECT_EQ(sm::nprimy, 1);
  EXPECT_FALSE(dm::pim2.allocated());
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}
