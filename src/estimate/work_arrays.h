#pragma once
// Work arrays of the variance computation: an allocation that runs out of
// memory is reported and the computation goes on without it.
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/arrays.h"
#include "base/listing.h"


namespace estimate_work {

using status_module::no_memory_status;
using status_module::no_memory_text;

// Runs `allocate`. When the memory cannot be had it gives the pair of
// allocation warnings, the first with `message` (for instance "from memory
// allocation of PART."), and returns false.
template <class F>
bool allocate_or_warn(std::string_view message, F&& allocate) {
  try {
    allocate();
    status_module::ieropt = 0;
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  status_module::ieropt = no_memory_status;
  status_module::errmsg = no_memory_text;
  status_module::warnum(message, no_memory_status);
  status_module::warn(status_module::errmsg);
  return false;
}

}  // namespace estimate_work
