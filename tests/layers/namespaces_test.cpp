// Namespaces follow folders: a named namespace of the program is opened in
// the files of one folder of src/ only, so a name's namespace tells where it
// is written. Nested namespaces count as their outermost one; anonymous
// namespaces belong to their file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/job.h"

namespace {

namespace fs = std::filesystem;

// The text with its comments, string literals and character literals
// blanked, so that only code is left to count braces in.
std::string code_only(const std::string& text) {
  std::string out = text;
  enum { code, line_comment, block_comment, string, character } state = code;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case code:
        if (c == '/' && next == '/') state = line_comment;
        else if (c == '/' && next == '*') state = block_comment;
        else if (c == '"') state = string;
        else if (c == '\'') state = character;
        else continue;
        break;
      case line_comment:
        if (c == '\n') {
          state = code;
          continue;
        }
        break;
      case block_comment:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = code;
          continue;
        }
        break;
      case string:
      case character:
        if (c == '\\') {
          out[i] = ' ';
          if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
          continue;
        }
        if ((state == string && c == '"') || (state == character && c == '\'')) {
          out[i] = ' ';
          state = code;
          continue;
        }
        break;
    }
    if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

// The outermost named namespaces a source text opens.
std::set<std::string> opened_namespaces(const std::string& text) {
  const std::string code = code_only(text);
  std::set<std::string> found;
  // The names of the namespaces open at each depth of braces; "" for an
  // anonymous one and for any other brace.
  std::vector<std::string> open;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '}') {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (c == '{') {
      open.emplace_back();
      continue;
    }
    if (code.compare(i, 9, "namespace") != 0) continue;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_')) continue;
    std::size_t j = i + 9;
    if (j < code.size() && (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_')) continue;
    while (j < code.size() && std::isspace(static_cast<unsigned char>(code[j]))) ++j;
    std::string name;
    while (j < code.size() && (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_' || code[j] == ':'))
      name += code[j++];
    while (j < code.size() && std::isspace(static_cast<unsigned char>(code[j]))) ++j;
    if (j >= code.size() || code[j] != '{') continue;  // an alias or a using-directive
    // The outermost named namespace open here, or this one.
    std::string outer;
    for (const std::string& n : open)
      if (!n.empty()) {
        outer = n;
        break;
      }
    if (outer.empty()) outer = name.substr(0, name.find("::"));
    if (!outer.empty()) found.insert(outer);
    open.push_back(name.empty() ? std::string() : outer);
    i = j;
  }
  return found;
}

// Each named namespace opened in more than one folder under src_root, with
// the folders, as "name: folder, folder".
std::vector<std::string> namespaces_in_several_folders(const fs::path& src_root) {
  std::map<std::string, std::set<std::string>> folders;
  for (const auto& entry : fs::recursive_directory_iterator(src_root)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".in") continue;
    const fs::path relative = fs::relative(entry.path(), src_root);
    const std::string folder = std::distance(relative.begin(), relative.end()) < 2 ? "." : relative.begin()->string();
    for (const std::string& name : opened_namespaces(vorl_test::read_file(entry.path().string())))
      folders[name].insert(folder);
  }
  std::vector<std::string> found;
  for (const auto& [name, in] : folders) {
    if (in.size() < 2) continue;
    std::string line = name + ":";
    for (const std::string& f : in) line += " " + f;
    found.push_back(line);
  }
  return found;
}

}  // namespace

TEST(Namespaces, EachIsOpenedInTheFilesOfOneFolder) {
  std::ostringstream list;
  for (const auto& s : namespaces_in_several_folders(vorl_test::source_path("src"))) list << s << "\n";
  EXPECT_EQ(list.str(), "");
}

// The check finds a namespace opened in two folders, nested namespaces
// counting as their outermost one, and passes over aliases, anonymous
// namespaces, comments and strings.
TEST(Namespaces, ANamespaceOpenedInTwoFoldersIsFound) {
  const std::string dir = vorl_test::fresh_dir("namespaces_in_two_folders");
  fs::create_directories(dir + "/src/base");
  fs::create_directories(dir + "/src/model");
  vorl_test::write_file(dir + "/src/base/a.h", "namespace base {\nnamespace detail {\nint f();\n}\n}\n");
  vorl_test::write_file(dir + "/src/base/b.cpp",
                        "namespace base::text { }\nnamespace other {}\n// namespace model {\n"
                        "const char* s = \"namespace model {\";\n");
  vorl_test::write_file(dir + "/src/model/m.h",
                        "namespace m = base;\nnamespace {\nnamespace detail { int g(); }\n}\n"
                        "namespace model {\nnamespace detail { int h(); }\n}\nnamespace other::x { }\n");
  const auto found = namespaces_in_several_folders(dir + "/src");
  EXPECT_EQ(found, std::vector<std::string>({"other: base model"}));
  // Nested in an anonymous namespace, `detail` is a namespace of its own,
  // here only in model.
  EXPECT_EQ(opened_namespaces("namespace {\nnamespace detail {}\n}\n"), std::set<std::string>({"detail"}));
}
