// The design of the community states of multi-species occupancy: which
// states' f parameters enter the log-linear value of each state, and which
// species each state holds.
#include "input/species_designs.h"

#include <new>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "input/xmatrx.h"

namespace sm = status_module;

namespace {

// A cell that names a species beyond the count can only be a fault in the
// data: the history is shown and the run stops.
void check_cells(base::Listing& listing, input::DataSet& data, int n) {
  const int states = 1 << n;
  for (int i = 1; i <= data.nhist; ++i) {
    const auto h = data.encounters(i).enc_hist;
    for (int j = 1; j <= data.noccas; ++j) {
      if (species_designs::not_surveyed(h(j)) || species_designs::detected(h(j)) < states) continue;
      std::string line = " ";
      for (int k = 1; k <= data.noccas; ++k) line += std::string{h(k)[0], h(k)[1]};
      line += "\n";
      listing.syscrn.write(line);
      listing.sysout.write(line);
      sm::error("The detection code '" + std::string{h(j)[0], h(j)[1]} + "' of the above history names a species beyond the " +
                sm::adjustfmt(n) + " species of MIXTURES=.");
    }
  }
}

// The containment of the states' bit patterns, built block by block: the
// states of the first k - 1 species, then species k alone (state m = 2^(k-1)),
// then species k with each earlier state, which contains species k alone and
// whatever that earlier state contains.
void fill_fdesign(input::DataSet& data, int n) {
  data.fdesign.fill(0);
  data.fdesign(1, 1) = 1;
  if (n >= 2) {
    data.fdesign(2, 2) = 1;
    data.fdesign(3, 1) = 1;
    data.fdesign(3, 2) = 1;
    data.fdesign(3, 3) = 1;
  }
  for (int k = 3; k <= n; ++k) {
    const int m = 1 << (k - 1);
    for (int r = m; r <= 2 * m - 1; ++r) data.fdesign(r, m) = 1;
    for (int r = 1; r <= m - 1; ++r)
      for (int c = 1; c <= m - 1; ++c) {
        data.fdesign(m + r, c) = data.fdesign(r, c);
        data.fdesign(m + r, m + c) = data.fdesign(r, c);
      }
  }
}

}  // namespace

void xmatrx_species_designs(base::Listing& listing, input::DataSet& data) {
  if (datatypes::of(data.dattyp).family != datatypes::Family::multispecies_occupancy) return;
  const int n = data.nmixtures;
  data.nspeciesocc = n;
  listing.sysout.put("(1x,\"Number of Species = \",i0)", n);
  // Beyond this count the states and their design cannot be held (the
  // reason stands beside max_species); say so rather than run out of memory.
  if (n < 1 || n > species_designs::max_species)
    sm::error("MIXTURES=" + sm::adjustfmt(n) + " species of multi-species occupancy cannot be held: at most " +
              sm::adjustfmt(species_designs::max_species) + " species (" +
              sm::adjustfmt((1 << species_designs::max_species) - 1) + " community states) are allowed.");
  check_cells(listing, data, n);

  const int S = (1 << n) - 1;
  try {
    data.fdesign.deallocate();
    data.pdesign.deallocate();
    data.fdesign.allocate(S, S);
    data.pdesign.allocate(S, n);
  } catch (const std::bad_alloc&) {
    listing.warnum("from memory allocation of FDESIGN.", sm::no_memory_status);
    listing.warn(sm::no_memory_text);
    // Nothing can be fitted without the design.
    sm::error("Not enough memory for the data set of PROC CHMATRIX.");
  }
  fill_fdesign(data, n);

  std::vector<int> numbers(static_cast<std::size_t>(S));
  for (int t = 1; t <= S; ++t) numbers[static_cast<std::size_t>(t - 1)] = t;
  listing.sysout.put("(4x,'COLS:',64i3)", numbers);
  for (int s = 1; s <= S; ++s) {
    for (int t = 1; t <= S; ++t) numbers[static_cast<std::size_t>(t - 1)] = data.fdesign(s, t);
    listing.sysout.put("(1x,'ROW ',i3,':',64i3)", s, numbers);
  }

  data.pdesign.fill(0);
  for (int s = 1; s <= S; ++s)
    for (int r = 1; r <= n; ++r)
      if ((s >> (r - 1)) & 1) data.pdesign(s, r) = 1;
}
