#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/reader.h"
#include "support/state_reset.h"

#include <omp.h>

#include <cfenv>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "derived/derivedest.h"
#include "driver/vorl_job.h"
#include "likelihood/chprob.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "registry/data_type_routines.h"

namespace vorl_test {

namespace {

using PutBack = std::function<void()>;

struct Slot {
  std::string name;
  std::function<void()> remember;
  std::function<void()> restore;
  // Takes the variable as it stands now; the function returned puts it back.
  std::function<PutBack()> save;
};

// A variable restored by assignment from the copy taken at the start.
template <class T>
void add(std::vector<Slot>& slots, const char* name, T& variable) {
  auto saved = std::make_shared<std::optional<T>>();
  slots.push_back({name, [&variable, saved] { *saved = variable; }, [&variable, saved] { variable = **saved; },
                   [&variable]() -> PutBack {
                     auto now = std::make_shared<T>(variable);
                     return [&variable, now] { variable = *now; };
                   }});
}

// A variable that cannot be copied, with its own way back to the start and
// its own way back to a saved state.
void add_special(std::vector<Slot>& slots, const char* name, std::function<void()> restore,
                 std::function<PutBack()> save) {
  slots.push_back({name, [] {}, std::move(restore), std::move(save)});
}

// A text unit put back as it was: open on the same file (a file written
// keeps what was written since, and is written on at its end; a file read is
// read on from where it was), or attached to the same standard stream, or
// closed. A scratch file that was closed since cannot be opened again.
PutBack save_text_unit(units::TextUnit& unit, bool reading) {
  std::FILE* const file = unit.file();
  const std::string name = unit.name();
  long position = -1;
  if (file != nullptr && reading) position = std::ftell(file);
  return [&unit, file, name, reading, position] {
    if (file == nullptr) {
      unit.close();
      return;
    }
    if (name.empty()) {
      if ((file == stdout || file == stderr) && unit.file() != file) unit.attach(file);
      return;
    }
    if (unit.is_open() && unit.name() == name) return;
    if (reading) {
      if (unit.open_read(name) && position >= 0) std::fseek(unit.file(), position, SEEK_SET);
      return;
    }
    std::ifstream in(name, std::ios::binary);
    const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (unit.open_write(name)) unit.write(kept);
  };
}

// The binary units cannot be opened again without emptying their files:
// what a stop closed stays closed.
PutBack leave_as_it_is() {
  return [] {};
}

#define VORL_STATE(variable) add(slots, #variable, variable)

std::vector<Slot> make_slots() {
  std::vector<Slot> slots;
  // The units hold no file at the start (start-up attaches the standard
  // streams, which a test does itself when it needs them).
  namespace sm = status_module;
  // Every other variable of the state units, header by header. A test
  // (StartState.EveryStateVariableIsRestored) reads the headers and fails
  // when a variable is missing here.
  // base: the status of the job
  VORL_STATE(status_module::nprimy);
  // model/data_module.h
  VORL_STATE(data_module::pim2);
  VORL_STATE(data_module::pim2index2lobd);
  VORL_STATE(data_module::pim2index2upbd);
  VORL_STATE(data_module::pim2index3lobd);
  VORL_STATE(data_module::pim2index3upbd);
  return slots;
}

#undef VORL_STATE

std::vector<Slot>& slots() {
  static std::vector<Slot> s = make_slots();
  return s;
}

std::fenv_t start_fenv;
int start_max_threads = 1;
int start_dynamic = 0;

}  // namespace

void remember_start_state() {
  for (Slot& s : slots()) s.remember();
  std::fegetenv(&start_fenv);
  start_max_threads = omp_get_max_threads();
  start_dynamic = omp_get_dynamic();
}

void restore_start_state() {
  for (Slot& s : slots()) s.restore();
  omp_set_num_threads(start_max_threads);
  omp_set_dynamic(start_dynamic);
  std::fesetenv(&start_fenv);
  std::feclearexcept(FE_ALL_EXCEPT);
}

struct SavedState::Parts {
  std::vector<PutBack> put_back;
  std::fenv_t fenv;
  int max_threads = 1;
  int dynamic = 0;
};

SavedState::SavedState() : parts_(std::make_shared<Parts>()) {
  for (Slot& s : slots()) parts_->put_back.push_back(s.save());
  std::fegetenv(&parts_->fenv);
  parts_->max_threads = omp_get_max_threads();
  parts_->dynamic = omp_get_dynamic();
}

void SavedState::put_back() const {
  for (const PutBack& p : parts_->put_back) p();
  omp_set_num_threads(parts_->max_threads);
  omp_set_dynamic(parts_->dynamic);
  std::fesetenv(&parts_->fenv);
}

std::vector<std::string> restored_state_names() {
  std::vector<std::string> names;
  for (const Slot& s : slots()) names.push_back(s.name);
  return names;
}

}  // namespace vorl_test
