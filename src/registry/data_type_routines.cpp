#include "registry/data_type_routines.h"

#include "likelihood/chprob_routines.h"

namespace registry {

std::array<Routines, datatypes::count + 1> registered_routines() {
  std::array<Routines, datatypes::count + 1> r{};
  // A likelihood is registered here, one line per data type: its routine
  // {.chprob = chprobNNN}, or the shared routine and its family's arm
  // {.chprob = chprob, .arm = ...}, with .reads where the routine declares
  // which reals a record reads, and .phase2 and .derived where the
  // data type's row says it has terms beyond the history sum or derived sets
  // (.derived for the printed sets, .derived_draw for the values of each
  // MCMC draw).
  r[1] = {.chprob = chprob001, .reads = chprob001_reads};
  r[130] = {.chprob = chprob, .arm = chprob_live_mixture_arm};
  r[131] = {.chprob = chprob, .arm = chprob_pradel_seniority_mixture_arm};
  r[132] = {.chprob = chprob, .arm = chprob_pradel_lambda_mixture_arm};
  r[133] = {.chprob = chprob, .arm = chprob_pradel_recruitment_mixture_arm};
  r[134] = {.chprob = chprob, .arm = chprob_link_barker_mixture_arm};
  r[135] = {.chprob = chprob, .arm = chprob_live_random_effects_arm};
  r[136] = {.chprob = chprob, .arm = chprob_link_barker_random_effects_arm};
  return r;
}

const Routines& of(int t) {
  return routines[static_cast<std::size_t>(datatypes::valid(t) ? t : 0)];
}

}  // namespace registry
