#pragma once
// status_module: the job's shared settings and counters, the paged listing,
// the screen copy, warnings, the fatal-error exit and the floating-point report.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/binary_unit.h"
#include "driver/farray.h"
#include "driver/records.h"
#include "driver/units.h"

namespace status_module {

// ---- output units -------------------------------------------------------
// Ends the run when a write, flush or close of the listing or the residual
// file fails: the file is dropped and the error names it (on the screen
// copy, since the listing may be what failed).
void output_failed(units::TextUnit& unit, int err);
inline units::TextUnit sysout{"listing", output_failed};  // the listing: O=/L= file, else standard output
inline units::TextUnit syscrn;  // screen copy: standard error, or a scratch file in batch mode
inline units::TextUnit sysin;   // the input file
inline units::TextUnit sysres{"residual", output_failed};  // the residual file (opened by the estimation procedure)
inline units::BinaryUnit sysvcm;  // the variance-covariance file (opened by the estimation procedure)
inline constexpr int sysin_unit = 4;  // the number the input file is reported under

// ---- settings from the command line --------------------------------------
inline std::string verson;        // version text of the page header, 39 characters
inline int maxlin = 50;           // lines per page; 0 or less: no paging
inline int prt_digits = 7;        // digits of printed numbers, 1..7
inline int batchmode = 0;
inline int noecho = 0;
inline int color_output = 1;
inline int onlyrealderiv = 0;
inline int show_dt_model = 0;
inline int osunix = 1;
inline std::string nullfile = "/dev/null";
inline std::string filein = " ";
inline std::string filout = " ";
inline std::string filres;
inline std::string filvcm;
inline std::string filvcmonlyrealderiv = " ";
inline int num_max_threads = 1;
inline int num_threads = 1;

// ---- data dimensions of PROC CHMATRIX ----------------------------------------
inline int noccas = 0;      // occasions per history
inline int ngrps = 0;       // groups
inline int nhist = 0;       // history records (filled records after the data are read)
inline int nicovs = 0;      // individual covariates
inline int nstrta = 1;      // strata
inline int nevents = 0;     // event codes of the hidden-Markov data types
inline int neventsp = 0;    // live-capture event codes of the Barker multi-state types
inline int neventsbr = 0;
inline int neventslr = 0;
inline int nmixtures = 1;   // finite mixtures
inline int nstrtaplus = 1;  // strata plus the extra states of the data type
inline int dattyp = 0;      // the data type, 1..185; 0 before any data set
inline std::string dt_string;  // the ETYPE keyword as typed
inline int liveeh = 0;         // 1: one character per occasion; 0: two
inline int closedmodel = 0;    // closed-capture submodel, 1..13; 0 when none
inline int lmissdots = 0;
inline int nprimy = 1;         // primary periods
inline int icmeans = 0;        // individual covariates used at their means
inline int stdic = 0;          // individual covariates standardised
inline int timevy = 0;         // 1 when the time intervals are not all equal to 1
inline std::array<int, 10> detail{};  // listing-detail switches

// ---- the model of PROC ESTIMATE --------------------------------------------------
inline int nlogit = 0;         // real parameters (design rows)
inline int ncovs = 0;          // design columns (betas of the linear part)
inline int nlbetas = 0;        // extra betas of design functions
inline int ncovs_nlbetas = 0;  // length of the full beta vector
inline int licovs = 0;         // 1 when the design uses individual covariates
inline int nlink = 4;          // the model's link, numbered as in link[]
inline std::string modnam = "{No Model Specified}";
// The link names; a link's number is its position.
inline const std::array<std::string, 12> link = {"LOGIT",    "LOGLOG",   "CLOGLOG", "SIN",
                                                 "LOG",      "IDENTITY", "PARM-SPECIFIC", "MLOGIT",
                                                 "CLOGIT",   "ABSOLUTE", "CAUCHY",  "SUMRATIO"};

// ---- the objective --------------------------------------------------------------
inline double loglik = 0.0;  // minus twice the log-likelihood of the last evaluation
inline double sumpen = 0.0;  // minus twice its penalties

// ---- page state ------------------------------------------------------------
inline int lines = 0;   // lines still free on the page (negative after an oversize block)
inline int npage = 0;   // current page, 0 before the first header
inline int newpag = 0;  // 1 from the end of a header until the next reservation
inline constexpr char pagchr = '\f';
inline std::string titstr;  // title of PROC TITLE, printed under every header
inline std::string datstr;  // date of the latest header, 15 characters
inline std::string timstr;  // time of the latest header, 10 characters

// ---- statement reader state (the reader itself lives in reader.cpp) -------
inline constexpr int maxchr = 72000;
inline std::string string;  // the statement buffer, positions 1..maxchr
inline int nxtchr = 1;
inline int lstchr = 0;
inline int lcmdst = 1;
inline int lcmded = 0;
inline int eof = 0;
inline int indent = 1;
inline int max_word_used = 0;
// Status of the last allocation, release or read; worker threads may write it.
inline std::atomic<int> ieropt = 0;
inline std::string errmsg;
inline std::string formt;  // shared work text: the data type's display name, row formats
inline FArray<Charray, 1> words;   // the current statement's words, upper case
inline FArray<Charray, 1> wordss;  // the same words as typed
inline int lstwrd = 0;

// 1 once a failed write of the listing or the residual file has been
// reported: the run is ending.
inline bool output_failure_reported = false;

// ---- debugging flags -------------------------------------------------------
inline int debug = 0;
inline int debugsa = 0;

// ---- floating-point report -------------------------------------------------
inline std::array<bool, 5> flags5{};  // overflow, divide by zero, invalid, underflow, inexact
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
[[noreturn]] void error(std::string_view message);
void check_ieee_exceptions(std::string_view phase);
std::string adjustfmt(std::int32_t n);
float elaspedminutes(const std::array<int, 8>& start, const std::array<int, 8>& finish);
void help();

// ---- statement reader ------------------------------------------------------
inline constexpr double missrwp = -9999.0;  // the missing value
void fillsg();
void getcmd();
void prtcmd();
void title();
std::int32_t ivalue(std::string_view w);
double value(std::string_view w);
// True when the word reads as a decimal number (no message, no stop).
bool reads_as_number(std::string_view w);

// ---- number formatting --------------------------------------------------------
// A number as a 14-character text with prt_digits digits.
std::string f14(double x);

// ---- numeric utilities ---------------------------------------------------------
// Natural logarithms of the smallest normal and of the largest double: every
// exponent passed to exp() is held between them, so results stay finite and
// never vanish.
inline constexpr double minexp = -708.3964185322641;
inline constexpr double maxexp = 709.782712893384;
inline constexpr double minlog = 2.2250738585072014e-308;  // the smallest normal double
inline constexpr double penalty_slope = 1.0e6;

double exprep(double x);
double expit(double x);
double logit(double p);
double bincoef(int n, int k);
// Sorts n doubles spaced `stride` apart, ascending, in place.
void quick_sort(double* first, int n, int stride = 1);
void interchange_sort(double* first, int n, int stride = 1);

// ---- text helpers ------------------------------------------------------------
void cvtcas(std::string& text);   // a-z to A-Z in place
void cvtlcas(std::string& text);  // A-Z to a-z in place
// Position (from 1) of the first element equal to text, trailing blanks not
// counting and case significant; 0 when there is none.
int findloc_ch(const FArray<Charray, 1>& array, std::string_view text);
// Replaces every character of text found in old_set by the character at the
// same position of new_set, again and again until none is left.
std::string translate(std::string_view text, std::string_view old_set, std::string_view new_set);

// Closes the residual, variance-covariance, listing and input files, in that order.
void close_files();

// Text with trailing blanks removed.
std::string_view trim_right(std::string_view s);
// Text with leading blanks removed.
std::string_view trim_left(std::string_view s);
// Text with its leading blanks moved to the end: the same length, left-justified.
std::string adjustl(std::string_view s);

// ---- matrix printing, variance-covariance rows, identity matrices ----------
// Writes one record per row of the matrix to sysvcm, which must be open for
// writing: the 8-character label "ROW " and the row number right-justified in
// 4 characters (only its first 4 digits when it has more), then the row's
// values as little-endian IEEE doubles. A failed write ends the run.
void matprt(const FArray<double, 2>& matrix);

// Diagnostic prints of an array of rank 0 to 3 on the listing, with row and
// column numbers counted from 1; no line count and no screen copy. fmt is
// one edit descriptor, cut to 10 characters: F, E, D, ES, EN or G with a
// width and decimals ("f10.6", "g10.2") for reals, I with a width ("i10")
// for integers. Absent or blank: "f10.6" for reals, "i10" for integers.
// Another text ends the run. A rank above 3 does not compile.
void integer_matrix(std::int32_t a, std::string_view fmt = {});
void integer_matrix(const FArray<std::int32_t, 1>& a, std::string_view fmt = {});
void integer_matrix(const FArray<std::int32_t, 2>& a, std::string_view fmt = {});
void integer_matrix(const FArray<std::int32_t, 3>& a, std::string_view fmt = {});
void real32_matrix(float a, std::string_view fmt = {});
void real32_matrix(const FArray<float, 1>& a, std::string_view fmt = {});
void real32_matrix(const FArray<float, 2>& a, std::string_view fmt = {});
void real32_matrix(const FArray<float, 3>& a, std::string_view fmt = {});
void real64_matrix(double a, std::string_view fmt = {});
void real64_matrix(const FArray<double, 1>& a, std::string_view fmt = {});
void real64_matrix(const FArray<double, 2>& a, std::string_view fmt = {});
void real64_matrix(const FArray<double, 3>& a, std::string_view fmt = {});
void real128_matrix(__float128 a, std::string_view fmt = {});
void real128_matrix(const FArray<__float128, 1>& a, std::string_view fmt = {});
void real128_matrix(const FArray<__float128, 2>& a, std::string_view fmt = {});
void real128_matrix(const FArray<__float128, 3>& a, std::string_view fmt = {});
void real10_matrix(long double a, std::string_view fmt = {});
void real10_matrix(const FArray<long double, 1>& a, std::string_view fmt = {});
void real10_matrix(const FArray<long double, 2>& a, std::string_view fmt = {});
void real10_matrix(const FArray<long double, 3>& a, std::string_view fmt = {});

template <int R>
concept print_rank_refused = R > 3;
template <class T, int R>
  requires print_rank_refused<R>
void integer_matrix(const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real32_matrix(const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real64_matrix(const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real128_matrix(const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real10_matrix(const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}

// A new identity matrix (1 on the diagonal, 0 elsewhere, bounds 1..n) whose
// order n is the extent of the first dimension of `like` (0 when it has no
// storage). Safe to call from worker threads. When the memory cannot be had
// the run ends after the allocation warnings.
namespace idmatrix_detail {
FArray<double, 2> real_identity(int n);
FArray<std::int32_t, 2> integer_identity(int n);
}  // namespace idmatrix_detail
template <class T>
FArray<double, 2> real_idmatrix(const FArray<T, 2>& like) {
  return idmatrix_detail::real_identity(like.extent(1));
}
template <class T>
FArray<std::int32_t, 2> integer_idmatrix(const FArray<T, 2>& like) {
  return idmatrix_detail::integer_identity(like.extent(1));
}

// ---- the optimiser's settings ----------------------------------------------
// Step of the finite-difference gradient, relative to |beta| + 1. 2^-26 is
// about the square root of the double epsilon, the usual balance between
// truncation and rounding error of a forward difference. The DELTAX option
// sets it, and it stays in force for later models.
inline double deltax = 1.4901161193847656e-08;
// 1: central instead of forward differences in the gradient (CENTRALFD);
// each PROC ESTIMATE resets it to 0.
inline int centfd = 0;

// ---- PROC ESTIMATE: settings of one model ------------------------------------
// Every PROC ESTIMATE resets these (thinchain and nspeciesocc excepted).
inline int phase1 = 1;     // phases of the estimation pass whose report is
inline int phase2 = 1;     //   still to come, all 1 when a model starts
inline int phase3 = 1;
inline int initflag = 0;   // 1: the objective reports its first evaluation (INITIAL, ICVALUES)
inline int pentfirst = 1;  // 1 PENTFIRST (the default), 0 PENTLAST
inline int lmcmc = 0;      // 1: the model is sampled by MCMC instead of estimated
inline int vartyp = 4;     // variance procedure of the model, numbered as in varcalc
// The variance procedures; a procedure's number is its position.
inline const std::array<std::string, 4> varcalc = {"Hessian ", "Observed", "Expected", "2ndPart "};
inline int numderivedmcmcpar = 0;  // derived parameters of the model's data type
inline FArray<Charray, 1> dlabel;  // their labels; allocated only when there are any
// Thinning of stored MCMC draws (THINCHAIN); like deltax it stays in force
// for later models.
inline int thinchain = 1;
// Species of multi-species occupancy data (data type 177), from PROC CHMATRIX.
inline int nspeciesocc = 0;

// ---- variance of the betas and the count of estimated parameters ------------
// The smallest ratio of successive singular values of the information matrix
// that separates the estimable betas from the rest. Fixed for the run.
inline double ratiothresh = 50.0;
// Parameters counted as estimated in the last fit: the K of its fit statistics.
inline int npargmaxest = 0;

// ---- the variance-covariance file (V=) -----------------------------------------
// Derived estimates announced by the file's header: set from the data type
// before the header is written, or read from the RDVC= file.
inline int nests = 0;

}  // namespace status_module
