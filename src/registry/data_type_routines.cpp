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
  // Closed captures: p and c; heterogeneity pi and p; pi, p and c; random effects.
  const Routines closed{.chprob = chprob, .arm = chprob_closed, .reads = chprob_closed_reads};
  const Routines closed_f0{.chprob = chprob, .arm = chprob_closed, .reads = chprob_closed_reads,
                           .phase2 = phase2_closed_f0};
  r[5] = closed_f0;
  r[12] = closed;
  r[49] = closed_f0;
  r[50] = closed;
  r[22] = closed_f0;
  r[25] = closed;
  r[51] = closed_f0;
  r[53] = closed;
  r[23] = closed_f0;
  r[26] = closed;
  r[52] = closed_f0;
  r[54] = closed;
  r[145] = closed;
  // Density estimation with closed captures.
  const Routines density{.chprob = chprob, .arm = chprob_density, .reads = chprob_density_reads};
  r[127] = density;
  r[128] = density;
  r[129] = density;
  r[161] = density;
  return r;
}

const Routines& of(int t) {
  return routines[static_cast<std::size_t>(datatypes::valid(t) ? t : 0)];
}

}  // namespace registry
