// Simulated annealing with one step length per coordinate (method SIMANNEAL).
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/random_values_module.h"
#include "optimize/optimizers_module.h"
#include "optimize/simneal_file.h"

namespace sm = status_module;

namespace optimizers_module {

namespace {

// The fixed settings of the method.
constexpr double start_temperature = 0.5;
// With the start at 0.5 the stages run at 0.5, 0.025, 0.00125 and so on, so uphill moves become
// rare after very few stages.
constexpr double rt = 0.05;       // each stage's temperature is rt times the one before
// An absolute tolerance on the objective, not relative to its size.
constexpr double eps = 1.0e-6;    // agreement of the stage-end values that ends the search
// The acceptance ratio is right only because the counters are cleared after every ns sweeps, each
// of which tries every coordinate once.
constexpr int ns = 20;            // sweeps a step cycle, and the divisor of the acceptance ratio
constexpr int neps = 4;           // stage-end values that must agree
constexpr double box = 20.0;      // the box is [-20, 20], widened to take in the start
constexpr double adapt = 2.0;     // step-length adaptation factor of every coordinate
// Stage-end values before a stage has ended: far from any real value, so the
// first neps - 1 stages cannot end the search.
constexpr double placeholder = -1.0e20;

// The span refers to the array's own storage and copies nothing, so it must not outlive v.
std::span<const double> values(const FArray<double, 1>& v, int n) {
  return std::span<const double>(v.data(), static_cast<std::size_t>(n));
}

// One vector of the trace: its name, then ten values a line.
void simanneal_prtvec(base::Listing& listing, const FArray<double, 1>& v, int n, std::string_view name) {
  listing.sysout.put("(/,25x,a)", name);
  if (n <= 10) {
    listing.sysout.put("( 10(g12.5,1x))", values(v, n));
    return;
  }
  // For n = 23 this gives two full lines, and the call after the loop prints the remaining three
  // values.
  const int lines = n / 10;
  for (int l = 0; l < lines; ++l)
    listing.sysout.put("( 10(g12.5,1x))", std::span<const double>(v.data() + 10 * l, 10));
  listing.sysout.put("( 10(g12.5,1x))",
                 std::span<const double>(v.data() + 10 * lines, static_cast<std::size_t>(n - 10 * lines)));
}

}  // namespace

// Each trial moves one coordinate of the current point x. Downhill trials are accepted, uphill
// ones with a probability that shrinks with the temperature, while w(1..n) and fopt keep the best
// point found. A stage at one temperature is nt cycles of ns sweeps over n coordinates: for n = 3
// that is 100 · 20 · 3 = 6000 evaluations. The search ends when the stage-end values settle or
// when nfe reaches maxevl.
void simanneal(base::Job& job, const std::string& model_name, const Objective& fcn, int n, FArray<double, 1>& x, FArray<double, 1>& trial, FArray<double, 1>& vm,
               double& fopt, FArray<double, 1>& w, int& nfe, int& ier, random_values_module::RandomValues& random, int maxevl) {
  base::Listing& listing = job.listing;
  // Grows beyond 100 only for n above 50.
  const int nt = std::max(100, 2 * n);
  const bool trace = job.debug != 0 || job.debugsa != 0;
  const int iprint = job.debug != 0 ? 1 : job.debugsa;
  const bool maximization = false;

  FArray<double, 1> lb(n), ub(n), c(n);
  FArray<int, 1> nacp(n);
  for (int i = 1; i <= n; ++i) {
    lb(i) = -box;
    ub(i) = box;
    // A start of 35 gives the box [-20, 35]. Because the start lies inside, every later current
    // point does too, which the bounds test on the trials relies on.
    if (lb(i) > x(i)) lb(i) = x(i);
    if (x(i) > ub(i)) ub(i) = x(i);
    c(i) = adapt;
  }

  // Must come before the seed is printed and before the first draw, so that the listing shows the
  // seed the run used.
  random.init_random_seed();
  listing.sysout.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  listing.syscrn.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  double t = start_temperature;
  listing.sysout.put("(1x,2a)", "Starting T = ", listing.f14(t));
  listing.syscrn.put("(1x,2a)", "Starting T = ", listing.f14(t));
  // Step lengths passed in by the caller are overwritten; vm serves as output only.
  for (int i = 1; i <= n; ++i) vm(i) = 1.0;

  if (trace) {
    listing.sysout.put(
        "(/,' SIMULATED ANNEALING EXAMPLE',/,              /,' NUMBER OF PARAMETERS: ',i3,'   MAXIMAZATION: ',l5,"
        "              /,' INITIAL TEMP: ', g9.2, '   RT: ',g9.2, '   EPS: ',g9.2,              /,' NS: ',i3, "
        "'   NT: ',i2, '   NEPS: ',i2,              /,' MAXEVL: ',i10, '   IPRINT: ',i1)",
        n, maximization, t, rt, eps, ns, nt, neps, maxevl, iprint);
    simanneal_prtvec(listing, x, n, "STARTING VALUES");
    simanneal_prtvec(listing, vm, n, "INITIAL STEP LENGTH");
    simanneal_prtvec(listing, lb, n, "LOWER BOUND");
    simanneal_prtvec(listing, ub, n, "UPPER BOUND");
    simanneal_prtvec(listing, c, n, "C VECTOR");
    listing.sysout.put("(/,'  ****   END OF DRIVER ROUTINE OUTPUT   ****'/,'  ****   BEFORE CALL TO SA.             ****')");
  }

  int naccepted = 0, nobds = 0;
  nfe = 0;
  for (int i = 1; i <= n; ++i) {
    w(i) = x(i);
    nacp(i) = 0;
  }
  // One element longer than needed so that the indices run from 1 to neps; s[1] is the newest
  // stage.
  double s[neps + 1];
  for (int k = 1; k <= neps; ++k) s[k] = placeholder;

  double f = 0.0;
  // The start is evaluated outside the loop and counts in nfe, but is not tested against maxevl.
  fcn.value(n, x, f);
  nfe = 1;
  fopt = f;
  if (trace) {
    listing.sysout.put("('  ')");
    simanneal_prtvec(listing, x, n, "INITIAL X");
    listing.sysout.put("('  INITIAL F: ',/, G25.18)", f);
  }
  listing.syscrn.put("(1x,2a)", "Initial -2log(L) = ", listing.f14(std::fabs(f)));
  listing.syscrn.put("(1x,a)", "Initial Estimates:");
  listing.syscrn.put("(5(1x,1pg14.7))", values(x, n));
  const std::string annealing_file = simneal_file_prepare(job);

  const std::string model = model_name.substr(0, 80);
  bool limit = false;
  while (!limit) {
    // These counters cover one stage, whereas naccepted and nobds run over the whole search.
    int nup = 0, nrej = 0, nnew = 0, ndown = 0, lnobds = 0;
    for (int m = 1; m <= nt && !limit; ++m) {
      for (int j = 1; j <= ns && !limit; ++j) {
        for (int h = 1; h <= n; ++h) {
          for (int i = 1; i <= n; ++i) {
            if (i == h) {
              trial(i) = x(i) + (2.0 * random.ranuni() - 1.0) * vm(i);
            } else {
              trial(i) = x(i);
            }
            // Only coordinate h can fail this test, the others being copies of a point inside the
            // box. The replacement is drawn from the whole width of the box, not clipped to the
            // edge, so trials do not pile up on the bounds.
            if (trial(i) < lb(i) || trial(i) > ub(i)) {
              trial(i) = (ub(i) - lb(i)) * random.ranuni() + lb(i);
              ++lnobds;
              ++nobds;
            }
          }
          listing.outtext(model + " Func. Eval. " + sm::adjustfmt(nfe));
          double ftrial = 0.0;
          fcn.value(n, trial, ftrial);
          ++nfe;
          // The trial that reaches the limit is discarded without being compared. The break leaves
          // only the coordinate loop; the flag ends the loops around it.
          if (nfe >= maxevl) {
            limit = true;
            break;
          }
          // An equal value counts as downhill, so the search can drift across flat regions.
          if (ftrial <= f) {
            for (int i = 1; i <= n; ++i) x(i) = trial(i);
            f = ftrial;
            ++naccepted;
            ++ndown;
            ++nacp(h);
            // A start that is not a number is no best point: the first
            // usable value replaces it.
            if (ftrial < fopt || (std::isnan(fopt) && !std::isnan(ftrial))) {
              for (int i = 1; i <= n; ++i) w(i) = trial(i);
              fopt = ftrial;
              ++nnew;
            }
          } else {
            // At t = 0.5 a rise of 0.5 is accepted with probability exp(-1), about 0.37; at t =
            // 0.025 the same rise gives exp(-20), practically never.
            const double p = sm::exprep((f - ftrial) / t);
            // Drawn for every trial that is not downhill, even one that is not a number, so the
            // random sequence does not depend on that check.
            const double pp = random.ranuni();
            // A trial that is not a number is never accepted (the clamped
            // exponential of a NaN would be its largest value).
            if (p > pp && !std::isnan(ftrial)) {
              for (int i = 1; i <= n; ++i) x(i) = trial(i);
              f = ftrial;
              ++naccepted;
              ++nacp(h);
              ++nup;
            } else {
              ++nrej;
            }
          }
        }
      }
      // An interrupted cycle has incomplete acceptance counts, which must not adapt the step
      // lengths.
      if (limit) break;
      // Step lengths toward half of the trials of each coordinate accepted.
      for (int i = 1; i <= n; ++i) {
        const double ratio = static_cast<double>(nacp(i)) / static_cast<double>(ns);
        if (ratio > 0.6) {
          // With c = 2, a ratio of 1 triples the step, 0.8 doubles it, and the factor falls to 1
          // at 0.6, so there is no jump at the threshold.
          vm(i) = vm(i) * ((ratio - 0.6) * c(i) / 0.4 + 1.0);
        } else if (ratio < 0.4) {
          // The mirror image: a ratio of 0 divides the step by 3, and the divisor reaches 1 at
          // 0.4. Between the thresholds the step stays unchanged.
          vm(i) = vm(i) / ((0.4 - ratio) / 0.4 * c(i) + 1.0);
        }
        // A step longer than the box would mostly produce trials outside it.
        if (vm(i) > ub(i) - lb(i)) vm(i) = ub(i) - lb(i);
      }
      for (int i = 1; i <= n; ++i) nacp(i) = 0;
    }
    if (limit) break;

    if (trace) {
      listing.sysout.put("(/,' INTERMEDIATE RESULTS BEFORE NEXT TEMPERATURE REDUCTION',/)");
      listing.sysout.put("('  CURRENT TEMPERATURE:            ',G12.5)", t);
      listing.sysout.put("('  MIN FUNCTION VALUE SO FAR:  ',G25.18)", fopt);
      listing.sysout.put("('  TOTAL MOVES:                ',I8)", nup + ndown + nrej);
      listing.sysout.put("('     DOWNHILL:                ',I8)", ndown);
      listing.sysout.put("('     ACCEPTED UPHILL:         ',I8)", nup);
      listing.sysout.put("('     REJECTED UPHILL:         ',I8)", nrej);
      listing.sysout.put("('  TRIALS OUT OF BOUNDS:       ',I8)", lnobds);
      listing.sysout.put("('  NEW MINIMA THIS TEMPERATURE:',I8)", nnew);
      simanneal_prtvec(listing, w, n, "CURRENT OPTIMAL X");
      simanneal_prtvec(listing, vm, n, "STEP LENGTH (VM)");
      listing.sysout.put("(' ')");
    }

    // Stored before f is reset to fopt below, so the test compares where the stages ended, not the
    // best value.
    s[1] = f;
    // Two conditions: the stage ended within eps of the best value, and the three earlier stage
    // ends agree with it. The second loop is written with a negated comparison so that a NaN
    // counts as disagreement. At least four stages are therefore needed.
    bool quit = f - fopt <= eps;
    for (int k = 2; k <= neps; ++k)
      if (!(std::fabs(f - s[k]) <= eps)) quit = false;
    if (quit) {
      // Must happen before w(2) and w(3) are overwritten with statistics at the end.
      for (int i = 1; i <= n; ++i) x(i) = w(i);
      ier = 0;
      listing.sysout.put("(1x,2a)", "Final T = ", listing.f14(t));
      listing.syscrn.put("(1x,2a)", "Final T = ", listing.f14(t));
      if (trace) listing.sysout.put("(/,'  SA achieved termination criteria. IER = 0. ',/)");
      simneal_file_remove(annealing_file);
      break;
    }

    t = rt * t;
    listing.syscrn.put("(/1x,10a)", "New T = ", listing.f14(t), "  -2log(L) = ", listing.f14(std::fabs(s[1])),
                   listing.f14(std::fabs(s[2])), listing.f14(std::fabs(s[3])), listing.f14(std::fabs(s[4])));
    listing.syscrn.put("(1x,3(a,i0))", "Total Moves: ", ndown + nup + nrej, "  Downhill: ", ndown,
                   "  Accepted uphill: ", nup);
    listing.syscrn.put("(1x,3(a,i0))", "Rejected Uphill: ", nrej, "  Trials out of bounds: ", lnobds,
                   "  New minima: ", nnew);
    listing.syscrn.put("(1x,a)", "Current Optimal Estimates:");
    listing.syscrn.put("(5(1x,1pg15.7))", values(x, n));
    simneal_file_write(listing, annealing_file, x, n, "(g15.7)");
    // Runs from the oldest entry down, since the other direction would copy s[1] into all of them.
    for (int k = neps; k >= 2; --k) s[k] = s[k - 1];
    // The next, cooler stage starts from the best point, with value and coordinates reset
    // together; the adapted step lengths carry over.
    f = fopt;
    for (int i = 1; i <= n; ++i) x(i) = w(i);
  }

  if (limit) {
    listing.sysout.put("(/A/A/A/A)", "  TOO MANY FUNCTION EVALUATIONS; CONSIDER ",
                   "  INCREASING MAXEVL OR EPS, OR DECREASING ", "  NT OR RT. THESE RESULTS ARE LIKELY TO BE ",
                   "  POOR.");
    ier = 1;
  }

  double vmax = vm(1);
  for (int i = 2; i <= n; ++i) vmax = std::max(vmax, vm(i));
  // From here w carries results instead of the best point.
  w(2) = static_cast<double>(nfe);
  // The largest step decides, so the least settled coordinate sets the digits. The cast truncates
  // toward zero: 0.0005 has logarithm -3.3 and gives 3, while any step between 0.1 and 10 gives 0.
  w(3) = static_cast<double>(-static_cast<int>(std::log10(vmax)));
  // Done before the trace, which therefore prints the code the caller receives.
  if (ier == 1) ier = 131;
  if (trace) {
    listing.sysout.put("(/,'  ****   RESULTS AFTER SA   ****   ')");
    simanneal_prtvec(listing, x, n, "SOLUTION");
    simanneal_prtvec(listing, vm, n, "FINAL STEP LENGTH");
    listing.sysout.put(
        "(/,' OPTIMAL FUNCTION VALUE: ',g20.13              /,' NUMBER OF FUNCTION EVALUATIONS:     ',i10,"
        "              /,' NUMBER OF ACCEPTED EVALUATIONS:     ',i10,              /,' NUMBER OF OUT OF BOUND "
        "EVALUATIONS: ',i10,              /,' FINAL TEMP: ', g20.13,'  IER: ', i3)",
        fopt, nfe, naccepted, nobds, t, ier);
  }
}

}  // namespace optimizers_module
