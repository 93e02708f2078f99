#pragma once
// The variance-covariance file (V=): a sequential binary file of tagged
// records on listing.sysvcm. Every payload begins with an 8-character
// tag; counts are 4-byte and values 8-byte little-endian. One pass writes
//   "BINARY  "  number of betas b, nlogit, ngrps, nests
//   "BETA PAR", "BETA SE ", "BETA LCI", "BETA UCI"   b values each
//   "ROW    1" .. b rows of the betas' matrix (status_module::matprt)
// then the real-parameter and derived-parameter records. A pass without free
// betas writes the header alone.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/farray.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/matrix_print.h"

// Opens the job's variance-covariance file (the null device without V=) for the records
// of a new pass, replacing what the file held. Refuses a name that is the
// input file; a file that cannot be created ends the run.
void vcfile_open_write(base::Job& job);

// The header record.
void vcfile_write_header(base::Listing& listing, std::int32_t nbeta, std::int32_t nlogit, std::int32_t ngrps, std::int32_t nests);

// A record of the 8-character tag (blank-padded or cut to 8) and the values.
void vcfile_write_values(base::Listing& listing, std::string_view tag, std::span<const double> values);

// What the read-back takes from a file written for the same model.
struct VcFileBetas {
  std::int32_t nests = 0;
  std::vector<double> beta;  // user's scale
  FArray<double, 2> vcmat;   // user's scale, all betas
};

// Reads the header, the four beta records and the nbeta row records of the
// file on listing.sysvcm and closes it. The header must announce
// nbeta betas, nlogit real parameters and ngrps groups, else the run stops
// with "Mismatch of parameters in binary file and input file.". A file that
// cannot be opened, a record that is missing, truncated, framed by lengths
// that disagree, of the wrong size or with the wrong tag, a negative count
// of derived estimates, a beta that is not a finite number or an infinite
// matrix element ends the run with a message naming the file and the
// record; nothing of such a file is used.
VcFileBetas vcfile_read_betas(base::Listing& listing, const std::string& path, std::int32_t nbeta, std::int32_t nlogit, std::int32_t ngrps);
