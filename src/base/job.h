#pragma once
// The job (base::Job): the settings its command line gives, the debugging
// switches, the statement reader and the listing.
#include <string>
#include <string_view>

#include "base/listing.h"
#include "base/reader.h"

namespace status_module {

// ---- conventions of the platform the program was built for -----------------
// An OS variable in the environment must not lead to Windows device names
// on another system, so these follow the build, not the run.
#ifdef _WIN32
inline constexpr bool osunix = false;
inline constexpr std::string_view nullfile = "NUL";  // the null device
#else
inline constexpr bool osunix = true;
inline constexpr std::string_view nullfile = "/dev/null";  // the null device
#endif

// Whether two paths name one file (both must exist).
bool same_file(const std::string& a, const std::string& b);

}  // namespace status_module

namespace base {

// The settings the command line gives the job (beyond those of the listing).
struct CommandLine {
  int batchmode = 0;      // BATCH: the screen copy goes to a scratch file
  int onlyrealderiv = 0;  // RDVC=: betas read back, reals and derived parameters only
  int show_dt_model = 0;  // SHOW_DT: the data type in every model name
  std::string filein = " ";                // I=
  std::string filout = " ";                // O= or L=
  std::string filres{status_module::nullfile};  // R=
  std::string filvcm{status_module::nullfile};  // V=
  std::string filvcmonlyrealderiv = " ";   // RDVC=
  int num_max_threads = 1;  // the threads the machine offers
  int num_threads = 1;      // the threads the job uses (THREADS=)
};

// Settings PROC ESTIMATE's options give that stay in force for the models
// after it.
struct EstimateDefaults {
  // DELTAX (deltax): the step of the finite-difference gradient, relative to
  // |beta| + 1, and the margin of probabilities near 0 or 1. 2^-26 is about
  // the square root of the double epsilon, the usual balance between
  // truncation and rounding error of a forward difference.
  double deltax = 1.4901161193847656e-08;
  int thinning = 1;  // THINCHAIN: a draw is stored every this many sweeps (thinchain)
};

// What is truly per job. The job's entry point makes one and passes it down.
struct Job {
  CommandLine options;
  // The debugging switches: set by the third word of a PROC statement
  // (DEBUG, DEBUGSA), and DEBUG also by the option of PROC CHMATRIX or PROC
  // ESTIMATE; a switch stays as it is until the next PROC statement with a
  // third word.
  int debug = 0;
  int debugsa = 0;
  EstimateDefaults estimate_defaults;
  // The statement reader: the input file, the current statement and its words.
  Reader reader;
  // NODES= of PROC CHMATRIX (historically `order`): the Gauss-Hermite nodes
  // of the random-effects data types, kept for later data sets that give none.
  int chmatrix_nodes = 101;
  // The listing, its screen copy and files, its page state and settings.
  Listing listing;
};

}  // namespace base

namespace status_module {

// Stops the job when path names the job's input file: no output may overwrite it.
void refuse_if_input(base::Job& job, const std::string& path, std::string_view what);

}  // namespace status_module
