#pragma once
// Work arrays that a computation can go on without (the variances, derived
// sets): an allocation that runs out of memory is reported as a warning and
// the caller carries on.
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/arrays.h"
#include "base/listing.h"

namespace status_module {

// Runs `allocate`. When the memory cannot be had it gives the pair of
// allocation warnings, the first with `message` (for instance "from memory
// allocation of PART."), and returns false.
template <class F>
bool allocate_or_warn(base::Listing& listing, std::string_view message, F&& allocate) {
  try {
    allocate();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  listing.warnum(message, no_memory_status);
  listing.warn(no_memory_text);
  return false;
}

}  // namespace status_module
