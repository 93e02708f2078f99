// The folders of src/ form layers, from the bottom up in the order the
// README's Layout lists them: a file includes only headers of its own
// folder and of the folders below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/job.h"

namespace {

namespace fs = std::filesystem;

// The folders of src/ in the order the Layout section of the README names
// them (`src/<folder>`), bottom first.
std::vector<std::string> layer_order(const std::string& readme) {
  const auto start = readme.find("## Layout");
  const auto end = readme.find("\n## ", start + 1);
  const std::string layout = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::vector<std::string> order;
  const std::regex folder("`src/([a-z_]+)`");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), folder); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  }
  return order;
}

// Every include of a file under src_root that names a header of a folder
// above the file's own, as "file:line: include (from -> to)".
std::vector<std::string> upward_includes(const fs::path& src_root, const std::vector<std::string>& order) {
  std::map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  std::vector<std::string> found;
  const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
  for (const auto& entry : fs::recursive_directory_iterator(src_root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), src_root);
    if (std::distance(relative.begin(), relative.end()) < 2) continue;  // main.cpp
    const std::string own = relative.begin()->string();
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string other = m[1];
      if (other == own) continue;
      const auto from = rank.find(own), to = rank.find(other);
      if (from == rank.end() || to == rank.end() || to->second > from->second)
        found.push_back(relative.string() + ":" + std::to_string(n) + ": " + line + " (" + own + " -> " + other + ")");
    }
  }
  return found;
}

}  // namespace

TEST(LayerOrder, NoFileIncludesAFolderAboveItsOwn) {
  const std::vector<std::string> order = layer_order(vorl_test::read_file(vorl_test::source_path("README.md")));
  // Every folder of src/ has its place in the README.
  for (const auto& entry : fs::directory_iterator(vorl_test::source_path("src")))
    if (entry.is_directory())
      EXPECT_NE(std::find(order.begin(), order.end(), entry.path().filename().string()), order.end())
          << entry.path().filename() << " is not in the README's Layout";
  std::ostringstream list;
  for (const auto& s : upward_includes(vorl_test::source_path("src"), order)) list << s << "\n";
  EXPECT_EQ(list.str(), "");
}

// The check finds an include that goes up, and one of a folder the order
// does not know; an include of its own folder or of one below passes.
TEST(LayerOrder, AnIncludeThatGoesUpIsFound) {
  const std::string dir = vorl_test::fresh_dir("layer_order_wrong_include");
  fs::create_directories(dir + "/src/base");
  fs::create_directories(dir + "/src/model");
  vorl_test::write_file(dir + "/src/base/a.h", "#pragma once\n#include \"base/b.h\"\n");
  vorl_test::write_file(dir + "/src/base/b.cpp", "#include <vector>\n// fine\n#include \"model/m.h\"\n");
  vorl_test::write_file(dir + "/src/model/m.h", "#include \"base/a.h\"\n#include \"extra/x.h\"\n");
  const auto found = upward_includes(dir + "/src", {"base", "model"});
  ASSERT_EQ(found.size(), 2u);
  std::vector<std::string> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0], "base/b.cpp:3: #include \"model/m.h\" (base -> model)");
  EXPECT_EQ(sorted[1], "model/m.h:2: #include \"extra/x.h\" (model -> extra)");
}
