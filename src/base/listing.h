#pragma once
// status_module: the output units, the paged listing and its screen copy,
// warnings, the fatal-error exit and the floating-point report.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/binary_unit.h"
#include "base/job.h"
#include "base/units.h"

namespace status_module {

// ---- output units -------------------------------------------------------
// Ends the run when a write, flush or close of the listing or the residual
// file fails: the file is dropped and the error names it (on the screen
// copy, since the listing may be what failed).
void output_failed(units::TextUnit& unit, int err);
// True once a failed write of the listing or the residual file has been
// reported: the run is ending.
inline bool output_failure_reported = false;
inline units::TextUnit sysout{"listing", output_failed};  // the listing: O=/L= file, else standard output
inline units::TextUnit syscrn;  // screen copy: standard error, or a scratch file in batch mode
inline units::TextUnit sysres{"residual", output_failed};  // the residual file (opened by the estimation procedure)
inline units::BinaryUnit sysvcm;  // the variance-covariance file (opened by the estimation procedure)
inline constexpr int sysin_unit = 4;  // the number the input file is reported under

// ---- page state ------------------------------------------------------------
inline int lines = 0;   // lines still free on the page (negative after an oversize block)
inline int npage = 0;   // current page, 0 before the first header
inline int newpag = 0;  // 1 from the end of a header until the next reservation
inline constexpr char pagchr = '\f';
inline std::string titstr;  // title of PROC TITLE, printed under every header

// ---- floating-point report -------------------------------------------------
// The labels of the five exception flags: overflow, divide by zero, invalid,
// underflow, inexact.
inline const std::array<std::string, 5> labels5 = {
    "overflow       ", "divide by zero ", "invalid        ", "underflow      ", "inexact        "};

// ---- fixed texts -----------------------------------------------------------
inline constexpr std::string_view page_title =
    "Program  VORL  - Survival Rate Estimation with Capture-Recapture Data";
inline constexpr std::string_view warn_prefix_listing = "  * *  WARNING  * *   ";
inline constexpr std::string_view warn_prefix_screen = "  * *  WARNING  * *  ";
inline constexpr std::string_view warnum_prefix = "  * *  WARNING  * *   Error number ";
inline constexpr std::string_view esc_yellow = "\x1b[33m";
inline constexpr std::string_view esc_red = "\x1b[31m";
inline constexpr std::string_view esc_cyan = "\x1b[36m";
inline constexpr std::string_view esc_reset = "\x1b[0m";

// Sets every value above to its start-of-job default.
void set_defaults();

// ---- listing and messages ----------------------------------------------------
void headng();
void linchk(int n);
void sectionhead(std::string_view text, int width, int nblank);
void outtext(std::string_view text);
void warn(std::string_view message);
void warnum(std::string_view message, int number);
// A fatal error: throws runtime::JobError with the message, for the job's
// owner to report with report_error. Inside a parallel region nothing may
// throw, so there it reports at once (a worker latches its errors instead,
// see WorkerLatch).
[[noreturn]] void error(std::string_view message);
// The end of a job by a fatal error: the job's current statement, " ERROR --"
// and the message on the listing and the screen copy, the files closed
// (the job's input last), then the stop "ERROR EXIT from VORL" with status 1.
[[noreturn]] void report_error(base::Job& job, std::string_view message);
// A warning that may be met again and again (on every history of every
// evaluation): each text is written once per job.
void warn_once(std::string_view message);
inline std::set<std::string> warned_once;  // the texts warn_once has taken

// What one worker thread of a parallel region met that stops the run or is
// warned of: the run must not stop from a worker, and no worker may write
// between the lines of others, so both wait until the region has closed.
// Each worker has its own (in the context of its calls), so it takes no lock.
class WorkerLatch {
 public:
  // Outside a parallel region the run stops at once (error). Inside one
  // the first message is kept and the call returns: the caller goes on as
  // its contract says, and the code that opened the region calls
  // raise_error once it has closed.
  void fatal_or_latch(std::string_view message);
  // Outside a parallel region warn_once; inside one the text is kept for
  // raise_warnings.
  void warn_once(std::string_view message);
  // Ends the run with the kept message; nothing when none.
  void raise_error();
  // Writes the kept warnings through warn_once, in the order they were met.
  void raise_warnings();

 private:
  bool latched_ = false;
  std::string message_;
  std::vector<std::string> warnings_;
};
void check_ieee_exceptions(std::string_view phase);
std::string adjustfmt(std::int32_t n);
float elaspedminutes(const std::array<int, 8>& start, const std::array<int, 8>& finish);

// ---- number formatting --------------------------------------------------------
// A number as a 14-character text with prt_digits digits.
std::string f14(double x);

// Closes the residual, variance-covariance and listing files, in that order.
void close_files();

}  // namespace status_module
