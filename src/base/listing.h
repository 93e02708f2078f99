#pragma once
// The paged listing of a job (base::Listing): its output units, page state,
// title, settings and lock; and, in status_module, warnings of worker
// threads, the fatal-error exit and the floating-point report.
#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/binary_unit.h"
#include "base/units.h"

namespace base {

struct Job;

// The listing of one job: the O=/L= file with its page headers, the screen
// copy, the residual and variance-covariance files, and the settings of the
// command line that shape them. Every write of the listing or the screen
// copy takes the listing's lock, so worker threads may warn or stop while the
// likelihood is summed without tearing a line.
//
// Neither copied nor moved: its units report their failed writes to it and
// take its lock, both bound to its address when it is made.
class Listing {
  // First, so it is made before the units that hold its address and ends
  // after them.
  std::recursive_mutex lock_;

 public:
  Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  Listing(Listing&&) = delete;
  Listing& operator=(Listing&&) = delete;
  ~Listing() = default;

  // ---- settings from the command line ------------------------------------
  std::string verson;   // version text of the page header, 39 characters
  int maxlin = 50;      // lines per page; 0 or less: no paging
  int prt_digits = 7;   // digits of printed numbers, 1..7
  int noecho = 0;       // 1: statements are not echoed
  int color_output = 1; // 1: the screen copy is coloured

  // ---- output units ---------------------------------------------------------
  units::TextUnit sysout;  // the listing: O=/L= file, else standard output
  units::TextUnit syscrn;  // screen copy: standard error, or a scratch file in batch mode
  units::TextUnit sysres;  // the residual file (opened by the estimation procedure)
  units::BinaryUnit sysvcm;  // the variance-covariance file (opened by the estimation procedure)
  // True once a failed write of the listing or the residual file has been
  // reported: the run is ending.
  bool output_failure_reported = false;

  // ---- page state -------------------------------------------------------------
  int lines = 0;   // lines still free on the page (negative after an oversize block)
  int npage = 0;   // current page, 0 before the first header
  int newpag = 0;  // 1 from the end of a header until the next reservation
  std::string titstr = " ";  // title of PROC TITLE, printed under every header
  std::set<std::string> warned_once;  // the texts warn_once has taken

  // The lock under which the listing and the screen copy are written.
  // Recursive: a warning reserves lines, which may write a page header.
  std::recursive_mutex& lock() { return lock_; }

  // ---- writers ----------------------------------------------------------------
  void headng();
  void linchk(int n);
  void sectionhead(std::string_view text, int width, int nblank);
  void outtext(std::string_view text);
  void warn(std::string_view message);
  void warnum(std::string_view message, int number);
  // A warning that may be met again and again (on every history of every
  // evaluation): each text is written once per job.
  void warn_once(std::string_view message);
  void check_ieee_exceptions(std::string_view phase);
  // A number as a 14-character text with prt_digits digits.
  std::string f14(double x) const;
  // Closes the residual, variance-covariance and listing files, in that order.
  void close_files();

 private:
  // Ends the run when a write, flush or close of the listing or the residual
  // file fails: the file is dropped and the error names it (on the screen
  // copy, since the listing may be what failed).
  void output_failed(units::TextUnit& unit, int err);
};

}  // namespace base

namespace status_module {

inline constexpr int sysin_unit = 4;  // the number the input file is reported under
inline constexpr char pagchr = '\f';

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

// A fatal error: throws runtime::JobError with the message, for the job's
// owner to report with report_error. Inside a parallel region nothing may
// throw, so there it reports at once (a worker latches its errors instead,
// see WorkerLatch).
[[noreturn]] void error(std::string_view message);
// The end of a job by a fatal error: the job's current statement, " ERROR --"
// and the message on the listing and the screen copy, the files closed
// (the job's input last), then the stop "ERROR EXIT from VORL" with status 1.
[[noreturn]] void report_error(base::Job& job, std::string_view message);
// Closes the job's residual, variance-covariance, listing and input files, in
// that order.
void close_files(base::Job& job);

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
  // Outside a parallel region the listing's warn_once; inside one the text
  // is kept for raise_warnings.
  void warn_once(base::Listing& listing, std::string_view message);
  // Ends the run with the kept message; nothing when none.
  void raise_error();
  // Writes the kept warnings through the listing's warn_once, in the order
  // they were met.
  void raise_warnings(base::Listing& listing);

 private:
  bool latched_ = false;
  std::string message_;
  std::vector<std::string> warnings_;
};
std::string adjustfmt(std::int32_t n);
float elaspedminutes(const std::array<int, 8>& start, const std::array<int, 8>& finish);

}  // namespace status_module
