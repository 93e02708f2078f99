#pragma once
// status_module: the settings of the job from its command line, and the
// debugging switches.
#include <string>
#include <string_view>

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

// ---- settings from the command line --------------------------------------
inline std::string verson;        // version text of the page header, 39 characters
inline int maxlin = 50;           // lines per page; 0 or less: no paging
inline int prt_digits = 7;        // digits of printed numbers, 1..7
inline int batchmode = 0;
inline int noecho = 0;
inline int color_output = 1;
inline int onlyrealderiv = 0;
inline int show_dt_model = 0;
inline std::string filein = " ";
inline std::string filout = " ";
inline std::string filres;
inline std::string filvcm;
inline std::string filvcmonlyrealderiv = " ";
inline int num_max_threads = 1;
inline int num_threads = 1;

// ---- debugging flags -------------------------------------------------------
inline int debug = 0;
inline int debugsa = 0;

// Whether two paths name one file (both must exist).
bool same_file(const std::string& a, const std::string& b);
// Stops the job when path names the input file: no output may overwrite it.
void refuse_if_input(const std::string& path, std::string_view what);

// Sets every value of the job's status (this header and its neighbours) to
// its start-of-job default.
void set_defaults();

}  // namespace status_module
