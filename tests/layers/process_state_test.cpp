// Process-wide state: every mutable variable of the program with static or
// thread storage (at namespace scope, a static data member, a function's
// static or thread_local variable), as the compiler describes it in the
// debug information of the objects of vorl_core. A variable is constant when
// its declared type is const (through typedefs and arrays); a reference is
// not state of its own. The names come from the debug information, not from
// reading the source, so a declaration is never mistaken for a statement.
//
// The check requires that there is none: what a routine reads or writes
// belongs to the job, the data set, the model or the fit and is passed to it.
//
// The program's main (src/main.cpp) is not part of vorl_core: the one job
// instance may live there.
//
// Objects built without debug information (the release build) are compiled
// again with it (-g -O0), in a folder of the test, only as far as the census
// needs: as few of them as cover every symbol their symbol tables show in a
// writable section (each variable, and each constant that needs code to
// initialise it, which only the debug information tells from a variable).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/job.h"

namespace {

namespace fs = std::filesystem;

// The standard output of a command (tools of the build: readelf, objdump).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------
// The debug information entries of one object, as readelf prints them.

struct Entry {
  std::string tag;  // "variable", "namespace", ... (DW_TAG_ dropped)
  int depth = 0;
  long parent = -1;  // offset of the enclosing entry, -1 at the top
  std::string name;
  long type = -1, declared_at = -1, origin = -1;  // declared_at: the declaration a definition completes
  std::string location;
  bool declaration = false, external = false, artificial = false;
};

struct Unit {
  std::string file;     // the compiled source, as the compile unit names it
  std::string folder;   // the folder it was compiled in, for a relative name
  std::map<long, Entry> entries;
};

long reference(const std::string& value) {
  const auto open = value.find("<0x");
  if (open == std::string::npos) return -1;
  return std::stol(value.substr(open + 3), nullptr, 16);
}

// The value of a name attribute: "(indirect string, offset: 0x2a): name",
// "(indexed string: 0x4): name" or the name itself.
std::string name_value(const std::string& value) {
  if (!value.empty() && value[0] == '(') {
    const auto close = value.find("): ");
    if (close != std::string::npos) return value.substr(close + 3);
  }
  return value;
}

std::vector<Unit> units_of(const std::string& dump) {
  std::vector<Unit> units;
  std::vector<long> open;  // the entry open at each depth
  Entry* current = nullptr;
  for (const std::string& line : lines_of(dump)) {
    const auto abbrev = line.find(": Abbrev Number: ");
    if (abbrev != std::string::npos && line.size() > 2 && line[1] == '<') {
      current = nullptr;
      const auto tag_at = line.find("(DW_TAG_", abbrev);
      if (tag_at == std::string::npos) continue;  // the end of a list of children
      const int depth = std::stoi(line.substr(2));
      const long offset = std::stol(line.substr(line.find("><") + 2), nullptr, 16);
      Entry e;
      e.tag = line.substr(tag_at + 8, line.find(')', tag_at) - tag_at - 8);
      e.depth = depth;
      if (e.tag == "compile_unit" || e.tag == "partial_unit") {
        units.emplace_back();
        open.assign(1, offset);
      } else {
        if (units.empty()) continue;
        open.resize(static_cast<std::size_t>(depth) + 1);
        e.parent = depth > 0 ? open[static_cast<std::size_t>(depth) - 1] : -1;
        open[static_cast<std::size_t>(depth)] = offset;
      }
      current = &(units.back().entries[offset] = e);
      continue;
    }
    if (current == nullptr) continue;
    // "    <2b>   DW_AT_name        : x" (a tab instead of the blank after
    // the colon in some).
    const auto at = line.find("DW_AT_");
    if (at == std::string::npos) continue;
    const auto colon = line.find(':', at);
    if (colon == std::string::npos) continue;
    std::string attribute = line.substr(at + 6, colon - at - 6);
    while (!attribute.empty() && attribute.back() == ' ') attribute.pop_back();
    const auto value_at = line.find_first_not_of(" \t", colon + 1);
    const std::string value = value_at == std::string::npos ? std::string() : line.substr(value_at);
    if (attribute == "name") {
      current->name = name_value(value);
      if (current->tag == "compile_unit" || current->tag == "partial_unit") units.back().file = current->name;
    } else if (attribute == "comp_dir") {
      if (current->tag == "compile_unit" || current->tag == "partial_unit") units.back().folder = name_value(value);
    } else if (attribute == "type") {
      current->type = reference(value);
    } else if (attribute.starts_with("specif")) {  // the link from a definition to its declaration
      current->declared_at = reference(value);
    } else if (attribute == "abstract_origin") {
      current->origin = reference(value);
    } else if (attribute == "location") {
      current->location = value;
    } else if (attribute == "declaration") {
      current->declaration = true;
    } else if (attribute == "external") {
      current->external = true;
    } else if (attribute == "artificial") {
      current->artificial = true;
    }
  }
  return units;
}

// ---------------------------------------------------------------------------
// The census of one object.

struct Variable {
  std::string key;  // the line of the list
  bool thread_local_storage = false;
};

class Census {
 public:
  Census(const Unit& unit, const std::string& source_root) : unit_(unit), root_(source_root) {}

  std::vector<Variable> mutable_variables() const {
    std::vector<Variable> found;
    for (const auto& [offset, e] : unit_.entries) {
      if (e.tag != "variable" || e.artificial || e.declaration) continue;
      // Static storage: an address of the object's own, or one in the
      // thread's storage. Automatic variables live in registers or frames.
      const bool tls = e.location.find("tls_address") != std::string::npos;
      if (!tls && e.location.find("DW_OP_addr") == std::string::npos) continue;
      const Entry& declared = described(offset);
      if (!is_mutable(declared.type)) continue;
      const std::string name = qualified(offset);
      if (name.rfind("std::", 0) == 0 || name.rfind("__gnu_cxx::", 0) == 0 || name.rfind("__", 0) == 0) continue;
      Variable v;
      v.key = name;
      // A variable that only this source can name is told apart by it.
      if (!visible_elsewhere(offset)) v.key += " in " + relative(unit_.file);
      v.thread_local_storage = tls;
      found.push_back(v);
    }
    return found;
  }

 private:
  const Entry* find(long offset) const {
    const auto it = unit_.entries.find(offset);
    return it == unit_.entries.end() ? nullptr : &it->second;
  }

  // The entry that declares what a definition defines.
  const Entry& described(long offset) const {
    const Entry* e = find(offset);
    for (int guard = 0; guard < 8; ++guard) {
      const long next = e->declared_at >= 0 ? e->declared_at : e->origin;
      const Entry* n = next >= 0 ? find(next) : nullptr;
      if (n == nullptr) break;
      e = n;
    }
    return *e;
  }
  long described_offset(long offset) const {
    for (int guard = 0; guard < 8; ++guard) {
      const Entry* e = find(offset);
      const long next = e->declared_at >= 0 ? e->declared_at : e->origin;
      if (next < 0 || find(next) == nullptr) break;
      offset = next;
    }
    return offset;
  }

  bool is_mutable(long type) const {
    for (int guard = 0; guard < 64; ++guard) {
      const Entry* t = find(type);
      if (t == nullptr) return true;  // no type entry: taken as mutable
      if (t->tag == "const_type") return false;
      if (t->tag == "reference_type" || t->tag == "rvalue_reference_type") return false;
      if (t->tag != "typedef" && t->tag != "array_type" && t->tag != "volatile_type" && t->tag != "atomic_type")
        return true;
      if (t->type < 0) return true;
      type = t->type;
    }
    return true;
  }

  std::string qualified(long offset) const {
    offset = described_offset(offset);
    const Entry* e = find(offset);
    std::string name = e->name.empty() ? "(unnamed)" : e->name;
    for (long p = e->parent; p >= 0;) {
      const Entry* scope = find(p);
      if (scope == nullptr) break;
      if (scope->tag == "namespace") {
        name = (scope->name.empty() ? std::string("(anonymous namespace)") : scope->name) + "::" + name;
      } else if (scope->tag == "structure_type" || scope->tag == "class_type" || scope->tag == "union_type") {
        name = (scope->name.empty() ? std::string("(unnamed type)") : scope->name) + "::" + name;
      } else if (scope->tag == "subprogram") {
        // A function's own variable: named after the function, whose
        // definition may name its declaration elsewhere.
        return qualified(p) + "()::" + name;
      }
      p = scope->parent;
    }
    return name;
  }

  // Whether another source can name the variable: it is external, or a
  // static variable of a function that is, and none of them lies in an
  // anonymous namespace.
  bool visible_elsewhere(long offset) const {
    const Entry* e = find(described_offset(offset));
    bool external = e->external;
    for (long p = e->parent; p >= 0;) {
      const Entry* scope = find(p);
      if (scope == nullptr) break;
      if (scope->tag == "namespace" && scope->name.empty()) return false;
      if (scope->tag == "subprogram") {
        const Entry* function = find(described_offset(p));
        external = function->external;
        p = function->parent;
        continue;
      }
      if (scope->tag == "structure_type" || scope->tag == "class_type" || scope->tag == "union_type")
        external = true;
      p = scope->parent;
    }
    return external;
  }

  // The source relative to the source tree. The folder a unit names may be
  // another tree's (an object from the compiler cache), so the name is taken
  // as the longest tail of the path that names a file of this tree.
  std::string relative(const std::string& file) const {
    const fs::path path = (fs::path(unit_.folder) / file).lexically_normal();
    std::vector<fs::path> parts(path.begin(), path.end());
    for (std::size_t first = 0; first < parts.size(); ++first) {
      fs::path tail;
      for (std::size_t k = first; k < parts.size(); ++k) tail /= parts[k];
      if (!tail.is_absolute() && fs::exists(fs::path(root_) / tail)) return tail.string();
    }
    return file;
  }

  const Unit& unit_;
  std::string root_;
};

std::vector<Variable> census_of_object(const std::string& object, const std::string& source_root) {
  const std::string dump = output_of(std::string(VORL_READELF) + " --debug-dump=info " + quoted(object) + " 2>/dev/null");
  std::vector<Variable> all;
  for (const Unit& unit : units_of(dump)) {
    const auto found = Census(unit, source_root).mutable_variables();
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

bool has_debug_information(const std::string& object) {
  return output_of(std::string(VORL_READELF) + " -SW " + quoted(object) + " 2>/dev/null").find(".debug_info") !=
         std::string::npos;
}

// ---------------------------------------------------------------------------
// Objects without debug information: which of them to compile again.

// The variables (or what may be one) that the symbol table of an object
// shows in a writable section: "name" for a symbol other objects may share,
// "object name" for a local one. What the compiler makes itself (guard
// variables, tables of virtual functions and type information, personality
// references, sanitizer records) is left out; a constant that needs code to
// initialise it is in a writable section too, and the debug information
// tells it apart later.
std::set<std::string> writable_symbols(const std::string& object) {
  std::set<std::string> found;
  for (const std::string& line : lines_of(output_of(std::string(VORL_OBJDUMP) + " -t " + quoted(object) + " 2>/dev/null"))) {
    // "0000000000000000 l     O .bss\t0000000000000230 _ZN8vorl_job..."
    if (line.size() < 26 || line[16] != ' ') continue;
    const std::string flags = line.substr(17, 7);
    const auto tab = line.find('\t', 25);
    if (tab == std::string::npos) continue;
    const std::string section = line.substr(25, tab - 25);
    // Data objects; those of a thread's storage show no type letter.
    const bool thread_storage = section.rfind(".tbss", 0) == 0 || section.rfind(".tdata", 0) == 0;
    if (flags[6] != 'O' && !(thread_storage && flags[6] == ' ')) continue;
    const bool writable = (section.rfind(".data", 0) == 0 || section.rfind(".bss", 0) == 0 ||
                           section.rfind(".tdata", 0) == 0 || section.rfind(".tbss", 0) == 0) &&
                          section.rfind(".data.rel.ro", 0) != 0;
    if (!writable) continue;
    const std::string name = line.substr(line.find(' ', tab) + 1);
    const auto made_by_the_compiler = [&name] {
      for (const char* prefix : {"_ZGV", "_ZTV", "_ZTI", "_ZTS", "_ZTT", "DW.ref.", "__tls_guard", ".L", "__asan",
                                 "___asan", "__ubsan", "__odr_asan", "__sancov"})
        if (name.rfind(prefix, 0) == 0) return true;
      return false;
    };
    if (!made_by_the_compiler()) found.insert(flags[0] == 'l' ? object + " " + name : name);
  }
  return found;
}

// The compile command of each object, from the build's compile_commands.json.
std::map<std::string, std::string> compile_commands(const std::string& database) {
  std::map<std::string, std::string> commands;
  std::string directory;
  for (const std::string& raw : lines_of(vorl_test::read_file(database))) {
    const auto key = raw.find('"');
    if (key == std::string::npos) continue;
    const auto key_end = raw.find('"', key + 1);
    const std::string name = raw.substr(key + 1, key_end - key - 1);
    const auto value_at = raw.find('"', key_end + 1);
    if (value_at == std::string::npos) continue;
    std::string value;
    for (std::size_t i = value_at + 1; i < raw.size() && raw[i] != '"'; ++i) value += raw[i] == '\\' ? raw[++i] : raw[i];
    if (name == "directory") directory = value;
    if (name != "command") continue;
    const auto o = value.find(" -o ");
    if (o == std::string::npos) continue;
    const auto end = value.find(' ', o + 4);
    const std::string output = value.substr(o + 4, end - o - 4);
    commands[(fs::path(directory) / output).lexically_normal().string()] = value;
  }
  return commands;
}

// Compiles the objects again with debug information into folder and returns
// the new objects. The build's own command, with another output and -g.
std::vector<std::string> compile_with_debug_information(const std::vector<std::string>& objects,
                                                        const std::string& folder) {
  const auto commands = compile_commands(VORL_COMPILE_COMMANDS);
  std::vector<std::string> made;
  std::ostringstream script;
  const unsigned parallel = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const auto it = commands.find(fs::path(objects[i]).lexically_normal().string());
    if (it == commands.end()) {
      ADD_FAILURE() << "no compile command for " << objects[i] << " in " << VORL_COMPILE_COMMANDS;
      continue;
    }
    std::string command = it->second;
    const auto o = command.find(" -o ");
    const auto end = command.find(' ', o + 4);
    const std::string output = folder + "/" + std::to_string(i) + ".o";
    command.replace(o + 4, end - o - 4, quoted(output));
    script << "(cd " << quoted(VORL_BINARY_DIR) << " && " << command << " -g -O0 >" << quoted(output + ".log")
           << " 2>&1) &\n";
    if ((i + 1) % parallel == 0) script << "wait\n";
    made.push_back(output);
  }
  script << "wait\n";
  vorl_test::write_file(folder + "/compile.sh", script.str());
  EXPECT_EQ(std::system(("sh " + quoted(folder + "/compile.sh")).c_str()), 0);
  for (const std::string& m : made) EXPECT_TRUE(fs::exists(m)) << vorl_test::read_file(m + ".log");
  return made;
}

// The objects whose debug information the census reads: the objects
// themselves where they carry it, otherwise as few of them compiled again
// as cover every variable their symbol tables show.
std::vector<std::string> objects_with_debug_information(const std::vector<std::string>& objects,
                                                        const std::string& folder) {
  std::vector<std::string> with, without;
  for (const std::string& o : objects) (has_debug_information(o) ? with : without).push_back(o);
  if (without.empty()) return with;
  std::map<std::string, std::set<std::string>> symbols;
  std::set<std::string> uncovered;
  for (const std::string& o : without) {
    symbols[o] = writable_symbols(o);
    uncovered.insert(symbols[o].begin(), symbols[o].end());
  }
  std::vector<std::string> chosen;
  while (!uncovered.empty()) {
    std::string best;
    std::size_t best_count = 0;
    for (const auto& [o, s] : symbols) {
      std::size_t count = 0;
      for (const auto& name : s) count += uncovered.count(name);
      if (count > best_count) best = o, best_count = count;
    }
    if (best_count == 0) break;
    for (const auto& name : symbols[best]) uncovered.erase(name);
    chosen.push_back(best);
  }
  const auto made = compile_with_debug_information(chosen, folder);
  with.insert(with.end(), made.begin(), made.end());
  return with;
}

// Every mutable variable of the objects, by its line of the list, with
// "(thread_local)" after the thread's own.
std::map<std::string, bool> census(const std::vector<std::string>& objects) {
  std::map<std::string, bool> all;
  const std::string root = vorl_test::source_path("");
  // A few objects at a time: the text of one object's debug information
  // runs to megabytes.
  std::vector<std::vector<Variable>> per_object(objects.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < objects.size();) per_object[i] = census_of_object(objects[i], root);
    });
  for (std::thread& w : workers) w.join();
  for (const auto& found : per_object)
    for (const Variable& v : found) all[v.key] = v.thread_local_storage;
  return all;
}

std::vector<std::string> object_list() {
  std::vector<std::string> objects;
  for (const std::string& line : lines_of(vorl_test::read_file(VORL_CORE_OBJECTS)))
    if (!line.empty()) objects.push_back(line);
  return objects;
}

}  // namespace

TEST(ProcessState, TheLibraryHasNoMutableVariableWithStaticStorage) {
  const std::vector<std::string> objects = object_list();
  ASSERT_GT(objects.size(), 50u) << VORL_CORE_OBJECTS;
  const std::string folder = vorl_test::fresh_dir("process_state");
  const auto found = census(objects_with_debug_information(objects, folder));
  // Writes the census where a developer can compare it with the list.
  {
    std::ofstream out(folder + "/census.txt");
    for (const auto& [name, tls] : found) out << name << "\n";
  }
  EXPECT_TRUE(found.empty()) << found.size() << " mutable variables with static storage; each one follows.";
  for (const auto& [name, tls] : found)
    ADD_FAILURE() << name << (tls ? " (thread_local)" : "")
                  << ": a mutable variable with static storage, state of the whole process. What a routine reads or"
                     " writes belongs to the job, the data set, the model or the fit (or, for a thread's work space,"
                     " to the evaluation) and is passed to it as an argument; a constant is declared const or"
                     " constexpr.";
}

// The census on a source of its own, compiled here with the compiler of the
// build: the mutable variables and only those, in every kind of scope.
TEST(ProcessState, TheCensusTellsMutableVariablesFromConstants) {
  const std::string folder = vorl_test::fresh_dir("process_state_probe");
  vorl_test::write_file(folder + "/probe.cpp", R"(#include <string>
#include <vector>
namespace probe {
int counter;
std::vector<int> table{1, 2};
const std::vector<int> constant_table{1, 2};
const int computed = static_cast<int>(std::string("abc").size());
constexpr int fixed = 3;
inline std::string inline_text;
inline const std::string inline_constant = std::to_string(fixed);
thread_local std::vector<double> work;
static std::vector<int> file_static{3};
static const std::vector<int> file_constant{3};
const char* pointer_to_constant = "text";
const char* const constant_pointer = "text";
const int constant_array[2] = {computed, computed};
double& alias = work.emplace_back();
namespace {
std::vector<int> hidden{4};
const std::vector<int> hidden_constant{4};
}
struct Settings {
  static int member;
  static const std::string constant_member;
};
int Settings::member = 1;
const std::string Settings::constant_member = "x";
int use(int k) {
  static int calls = 0;
  static const std::string once = std::to_string(k);
  static thread_local std::vector<int> scratch;
  scratch.push_back(k);
  const int automatic = k + 1;
  return ++calls + static_cast<int>(once.size() + scratch.size() + table.size() + constant_table.size() +
         inline_text.size() + inline_constant.size() + work.size() + file_static.size() + file_constant.size() +
         hidden.size() + hidden_constant.size() + Settings::constant_member.size()) +
         counter + computed + pointer_to_constant[0] + constant_pointer[0] + constant_array[k & 1] +
         Settings::member + static_cast<int>(alias) + automatic;
}
}  // namespace probe
)");
  // The compiler of the build, and GCC's and clang's where the machine has
  // them: each describes the variables in its own way.
  std::set<std::string> compilers;
  std::istringstream list(VORL_PROBE_COMPILERS);
  for (std::string c; std::getline(list, c, '|');)
    if (!c.empty()) compilers.insert(c);
  ASSERT_FALSE(compilers.empty());
  for (const std::string& compiler : compilers) {
    SCOPED_TRACE(compiler);
    const std::string object = folder + "/probe.o";
    const std::string command = compiler + " -std=gnu++20 -O1 -g -c " + quoted(folder + "/probe.cpp") + " -o " +
                                quoted(object) + " >" + quoted(folder + "/compile.log") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << vorl_test::read_file(folder + "/compile.log");
    std::map<std::string, bool> found;
    for (const Variable& v : census_of_object(object, folder)) found[v.key] = v.thread_local_storage;
    const std::map<std::string, bool> expected = {
        {"probe::counter", false},
        {"probe::table", false},
        {"probe::inline_text", false},
        {"probe::work", true},
        {"probe::file_static in probe.cpp", false},
        {"probe::pointer_to_constant", false},
        {"probe::(anonymous namespace)::hidden in probe.cpp", false},
        {"probe::Settings::member", false},
        {"probe::use()::calls", false},
        {"probe::use()::scratch", true},
    };
    EXPECT_EQ(found, expected);
  }
}
