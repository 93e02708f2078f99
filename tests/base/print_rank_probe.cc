// Compiled by the print_matrix_rank tests only (it is no part of the test
// program): a print of an array of rank PROBE_RANK with the printer
// PROBE_PRINTER of element type PROBE_TYPE. Rank 4 must not compile.
#include <cstdint>

#include "base/listing.h"
#include "base/matrix_print.h"

void probe(base::Listing& listing) {
#if PROBE_RANK == 4
  FArray<PROBE_TYPE, 4> a(1, 1, 1, 1);
#else
  FArray<PROBE_TYPE, 3> a(1, 1, 1);
#endif
  status_module::PROBE_PRINTER(listing, a);
}
