// Object-form simulated annealing (method SIMANNEAL3): every coordinate moves
// at once inside a box around the current point, and the whole annealing is
// run again from the best point.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/random_values_module.h"
#include "base/runtime.h"
#include "base/text_helpers.h"
#include "optimize/optimizers_module.h"
#include "optimize/simneal_file.h"

namespace sm = status_module;

namespace optimizers_module {

namespace {

// Starting value of fopt, replaced by the first evaluation before any trial is compared with it.
constexpr double huge = std::numeric_limits<double>::max();
// Stage-end values before a stage has ended, far from any real value.
constexpr double placeholder = 1.0e20;

// Views the first n elements in place without copying, so the result is usable only while the
// array lives.
std::span<const double> values(const FArray<double, 1>& v, int n) {
  return std::span<const double>(v.data(), static_cast<std::size_t>(n));
}

// One vector of the trace: its name, then ten values a line.
void sa_print_vector(base::Listing& listing, const FArray<double, 1>& v, int n, std::string_view name) {
  listing.sysout.put("(/,25X,A)", sm::trim_right(name));
  if (n <= 10) {
    listing.sysout.put("(10(G12.5,1X))", values(v, n));
    return;
  }
  // Integer division gives the full lines, and the last write takes the rest: 23 values print as
  // two lines of ten and one of three.
  const int lines = n / 10;
  for (int l = 0; l < lines; ++l)
    listing.sysout.put("(10(G12.5,1X))", std::span<const double>(v.data() + 10 * l, 10));
  listing.sysout.put("(10(G12.5,1X))",
                 std::span<const double>(v.data() + 10 * lines, static_cast<std::size_t>(n - 10 * lines)));
}

}  // namespace

// Assigning a fresh object returns every setting to its default and drops the bounds and step
// factors of an earlier use.
void Simulated_annealing_type::destroy_sa() { *this = Simulated_annealing_type{}; }

// Copies the bounds and takes over only the settings that are present; the others keep the
// defaults that destroy_sa has just restored. It has to run before sa, which reads n, the bounds
// and c from the object.
void Simulated_annealing_type::initialize_sa(int n_, const FArray<double, 1>& lb_, const FArray<double, 1>& ub_,
                                             const Sa_settings& s) {
  // The reset comes first because it would wipe anything stored before it.
  destroy_sa();
  n = n_;
  lb.allocate(n);
  ub.allocate(n);
  for (int i = 1; i <= n; ++i) {
    lb(i) = lb_(i);
    ub(i) = ub_(i);
  }
  // Equal bounds pass and hold that coordinate at one value. Crossed bounds would leave no
  // interval to draw from.
  for (int i = 1; i <= n; ++i)
    if (lb(i) > ub(i)) runtime::error_stop("Error: at least one LB > UB.");
  c.allocate(n);
  // c sets how strongly step mode 1 stretches or shrinks each step length; without a caller's
  // array each coordinate gets 2.0.
  for (int i = 1; i <= n; ++i) c(i) = s.c != nullptr ? (*s.c)(i) : 2.0;
  if (s.maximization) maximization = *s.maximization;
  // The stopping test asks for differences <= eps, which a negative eps could not satisfy, so the
  // sign is dropped.
  if (s.eps) eps = std::fabs(*s.eps);
  if (s.ns) ns = *s.ns;
  if (s.nt) nt = *s.nt;
  if (s.neps) neps = *s.neps;
  if (s.maxevl) maxevl = *s.maxevl;
  if (s.iprint) iprint = *s.iprint;
  if (s.step_mode) step_mode = *s.step_mode;
  if (s.step_factor) step_factor = *s.step_factor;
  if (s.use_start) use_start = *s.use_start;
  if (s.runs) runs = *s.runs;
  if (s.known_optimum_flag) known_optimum_flag = *s.known_optimum_flag;
  if (s.known_optimum) known_optimum = *s.known_optimum;
  if (s.known_tolerance) known_tolerance = std::fabs(*s.known_tolerance);
}

// Anneals from x and leaves the best point in xopt and its value in fopt; t and vm are inputs that
// the search overwrites. nacc restarts with each run, while nfcnev counts over all runs. ier ends
// as 0 for convergence or a reached known optimum, 1 for the evaluation limit and 3 for a negative
// temperature; 99 remains only when runs is below 1.
void Simulated_annealing_type::sa(base::Job& job, const std::string& model_name, const Objective& fcn, FArray<double, 1>& x, double rt, double& t,
                                  FArray<double, 1>& vm, FArray<double, 1>& xopt, double& fopt, int& nacc,
                                  int& nfcnev, int& ier, random_values_module::RandomValues& random) {
  base::Listing& listing = job.listing;
  FArray<double, 1> xp(n), vm0(n);
  // Slots are used from 1, and fstar[1] is written even when neps is 0, hence room for at least
  // one slot besides the unused slot 0.
  std::vector<double> fstar(static_cast<std::size_t>(std::max(neps, 1)) + 1);
  nfcnev = 0;
  ier = 99;
  for (int i = 1; i <= n; ++i) xopt(i) = x(i);
  fopt = huge;
  for (int i = 1; i <= n; ++i) {
    // A step length is the half-width of the box around x, so it must not be negative. vm0 keeps
    // the starting widths for the reset at the head of each run.
    vm(i) = std::fabs(vm(i));
    vm0(i) = vm(i);
  }
  const double t0 = t;
  for (int k = 1; k <= neps; ++k) fstar[static_cast<std::size_t>(k)] = placeholder;

  // A negative temperature would turn the acceptance exponent positive for worse trials. Zero is
  // allowed and gives a search that refuses every worse trial.
  if (t < 0.0) {
    if (iprint > 0) listing.sysout.put("(A)", "Error: The initial temperature must be non-negative.");
    ier = 3;
    return;
  }
  // The start must lie inside the bounds, or the clipped box can turn inside out: x = 25 with vm =
  // 1 and an upper bound of 20 would ask for a draw from 24 to 20.
  for (int i = 1; i <= n; ++i) {
    if (x(i) > ub(i)) {
      x(i) = ub(i);
    } else if (x(i) < lb(i)) {
      x(i) = lb(i);
    }
  }
  random.init_random_seed();
  listing.sysout.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  listing.syscrn.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  // Done before the first evaluation, so a clash with another file of the run stops it before any
  // work is spent.
  const std::string annealing_file = simneal_file_prepare(job);

  // The search compares g = f when maximising and g = -f when minimising:
  // higher is better. fopt holds the best g until the search returns.
  const double sign = maximization ? 1.0 : -1.0;
  // Changing the sign twice gives the value back, so this maps g to f. For the same reason finish
  // must run exactly once on each way out after the first evaluation; a second call would undo the
  // first.
  const auto caller_form = [&](double g) { return maximization ? g : -g; };
  const std::string model = model_name.substr(0, 80);
  double ftrial = 0.0;

  // Makes and evaluates one trial point.
  auto perturb_and_evaluate = [&](bool first) {
    // An ordinary trial draws each coordinate from the box clipped to the bounds: x = 19.5 with vm
    // = 1 and an upper bound of 20 draws from 18.5 to 20. With first set, the trial is x itself
    // or, without use_start, a point drawn from the whole region.
    if (!first) {
      for (int i = 1; i <= n; ++i)
        xp(i) = random.uniform(std::max(x(i) - vm(i), lb(i)), std::min(x(i) + vm(i), ub(i)));
    } else if (use_start) {
      for (int i = 1; i <= n; ++i) xp(i) = x(i);
    } else {
      for (int i = 1; i <= n; ++i) xp(i) = random.uniform(lb(i), ub(i));
    }
    fcn.value(n, xp, ftrial);
    ++nfcnev;
    // The line shows the best value before this trial, since the caller compares ftrial only after
    // the return.
    const std::string status_line =
        model + " -2logL: " + std::string(sm::trim_right(sm::adjustl(listing.f14(caller_form(fopt))))) +
        " Func. Eval. " + sm::adjustfmt(nfcnev);
    listing.outtext(status_line);
    // The test follows the evaluation, so with maxevl = 100 it is call 101 that sets ier to 1.
    // Callers check ier before they look at ftrial, so that last value is dropped.
    if (nfcnev > maxevl) {
      if (iprint > 0) {
        listing.sysout.put("(a)", " Too many function evaluations; consider");
        listing.sysout.put("(a)", " increasing maxevl or eps, or decreasing");
        listing.sysout.put("(a)", " nt or rt. These results are likely to be");
        listing.sysout.put("(a)", " poor.");
      }
      ier = 1;
    }
  };
  const auto finish = [&] { fopt = caller_form(fopt); };

  perturb_and_evaluate(true);
  if (ier == 1) {
    finish();
    return;
  }
  // When minimising, values of 120 and 118 become -120 and -118, so the smaller objective is the
  // larger g.
  double gcur = sign * ftrial;
  for (int i = 1; i <= n; ++i) xopt(i) = xp(i);
  fopt = gcur;
  if (iprint > 0) {
    listing.sysout.put("(A)", "  ");
    sa_print_vector(listing, x, n, "initial x");
    listing.sysout.put("(A,1X,G25.18)", "  initial f: ", ftrial);
  }

  const std::string equals(42, '='), dashes51(51, '-'), dashes56(56, '-'), dashes46(46, '-');
  // Each run resets the temperature, step lengths and stage history but keeps xopt, fopt and the
  // evaluation count. A run that converges leaves x at the best point, where the next one begins.
  for (int run = 1; run <= runs; ++run) {
    if (iprint > 0) {
      listing.sysout.put("(A)", "");
      listing.sysout.put("(A)", equals);
      listing.sysout.put("(A,1X,I5)", " main loop ", run);
      listing.sysout.put("(A)", equals);
      listing.sysout.put("(A)", "");
    }
    for (int k = 1; k <= neps; ++k) fstar[static_cast<std::size_t>(k)] = placeholder;
    t = t0;
    for (int i = 1; i <= n; ++i) vm(i) = vm0(i);
    nacc = 0;
    // The start of run 1 was evaluated above, so its first trial is already a box move. Later runs
    // begin with a start trial, which is accepted or rejected like any other.
    bool first = run > 1;

    // One pass is one temperature stage of nt cycles with ns trials each; ns = 20 and nt = 100
    // make 2000 evaluations before the temperature changes.
    for (;;) {
      // The names suit minimising: ndown counts accepted trials at least as good as the current
      // point, nup the worse ones accepted. The report below swaps the labels when maximising.
      int nup = 0, nrej = 0, nnew = 0, ndown = 0;
      for (int m = 1; m <= nt; ++m) {
        int naccepted_cycle = 0;
        for (int j = 1; j <= ns; ++j) {
          perturb_and_evaluate(first);
          first = false;
          if (ier == 1) {
            for (int i = 1; i <= n; ++i) x(i) = xopt(i);
            finish();
            return;
          }
          const double g = sign * ftrial;
          if (iprint > 2) {
            listing.sysout.put("(A)", "");
            sa_print_vector(listing, x, n, "current x");
            listing.sysout.put("(A,G25.18)", " current f: ", caller_form(gcur));
            sa_print_vector(listing, xp, n, "trial x");
            listing.sysout.put("(A,G25.18)", " resulting f: ", ftrial);
          }
          // A start that is not a number is replaced by the first usable
          // trial; a trial that is not a number is never accepted (the
          // clamped exponential of a NaN would be its largest value).
          if (g >= gcur || (std::isnan(gcur) && !std::isnan(g))) {
            if (iprint > 2) listing.sysout.put("(A)", "  point accepted");
            for (int i = 1; i <= n; ++i) x(i) = xp(i);
            gcur = g;
            ++naccepted_cycle;
            ++nacc;
            ++ndown;
            // Comparisons with a NaN are false, so without the second test a first evaluation that
            // was NaN would stay the optimum for good.
            if (g > fopt || std::isnan(fopt)) {
              if (iprint > 2) listing.sysout.put("(A)", "  new optimum");
              for (int i = 1; i <= n; ++i) xopt(i) = xp(i);
              fopt = g;
              ++nnew;
            }
          } else if (t != 0.0) {
            // The difference is negative here, so p falls as the loss grows or t shrinks: going
            // from 100 to 105 while minimising at t = 5 gives exp(-1), about 0.37.
            const double p = sm::exprep((g - gcur) / t);
            const double pp = random.ranuni();
            if (p > pp && !std::isnan(g)) {
              if (iprint > 2)
                listing.sysout.put("(A)", maximization ? "  though lower, point accepted" : "  though higher, point accepted");
              for (int i = 1; i <= n; ++i) x(i) = xp(i);
              gcur = g;
              ++naccepted_cycle;
              ++nacc;
              ++nup;
            } else {
              if (iprint > 2) listing.sysout.put("(A)", maximization ? "  lower point rejected" : "  higher point rejected");
              ++nrej;
            }
          } else {
            if (iprint > 2) listing.sysout.put("(A)", maximization ? "  lower point rejected" : "  higher point rejected");
            ++nrej;
          }
        }

        // One acceptance ratio for every coordinate.
        const double ratio = static_cast<double>(naccepted_cycle) / static_cast<double>(ns);
        // Mode 1 steers acceptance towards 0.4 to 0.6. With c = 2, a ratio of 0.8 multiplies vm by
        // 2 * 0.2 / 0.4 + 1 = 2, and a ratio of 0.2 divides it by 2. Mode 2 keeps the steps, and
        // mode 3 scales them whatever the ratio.
        switch (step_mode) {
          case 1:
            for (int i = 1; i <= n; ++i) {
              if (ratio > 0.6) {
                vm(i) = vm(i) * (c(i) * (ratio - 0.6) / 0.4 + 1.0);
              } else if (ratio < 0.4) {
                vm(i) = vm(i) / (c(i) * ((0.4 - ratio) / 0.4) + 1.0);
              }
              // A step as long as the whole range already reaches both bounds from any x, so
              // further growth would add nothing.
              vm(i) = std::min(vm(i), ub(i) - lb(i));
            }
            break;
          case 2:
            break;
          case 3:
            // Applied after every cycle, so the factor compounds nt times within one stage.
            for (int i = 1; i <= n; ++i) vm(i) = vm(i) * std::fabs(step_factor);
            break;
          default:
            runtime::error_stop(" invalid value of step_mode");
        }
        if (iprint > 1) {
          listing.sysout.put("(A)", dashes51);
          listing.sysout.put("(A)", " intermediate results after step length adjustment ");
          listing.sysout.put("(A)", dashes51);
          sa_print_vector(listing, vm, n, "new step length (vm)");
          sa_print_vector(listing, xopt, n, "current optimal x");
          sa_print_vector(listing, x, n, "current x");
          listing.sysout.put("(A)", "");
        }
      }

      if (iprint > 0) {
        listing.sysout.put("(A)", dashes56);
        listing.sysout.put("(A)", " intermediate results before next temperature reduction ");
        listing.sysout.put("(A)", dashes56);
        listing.sysout.put("(A,G12.5)", "  current temperature:            ", t);
        if (maximization) {
          listing.sysout.put("(A,G25.18)", "  max function value so far:  ", fopt);
          listing.sysout.put("(A,I8)", "  total moves:                ", nup + ndown + nrej);
          listing.sysout.put("(A,I8)", "     uphill:                  ", ndown);
          listing.sysout.put("(A,I8)", "     accepted downhill:       ", nup);
          listing.sysout.put("(A,I8)", "     rejected downhill:       ", nrej);
          listing.sysout.put("(A,I8)", "  new maxima this temperature:", nnew);
        } else {
          listing.sysout.put("(A,G25.18)", "  min function value so far:  ", -fopt);
          listing.sysout.put("(A,I8)", "  total moves:                ", nup + ndown + nrej);
          listing.sysout.put("(A,I8)", "     downhill:                ", ndown);
          listing.sysout.put("(A,I8)", "     accepted uphill:         ", nup);
          listing.sysout.put("(A,I8)", "     rejected uphill:         ", nrej);
          listing.sysout.put("(A,I8)", "  new minima this temperature:", nnew);
        }
        sa_print_vector(listing, xopt, n, "current optimal x");
        sa_print_vector(listing, vm, n, "step length (vm)");
        listing.sysout.put("(A)", "");
      }

      // Compared in the caller's sign, as known_optimum is given. A hit ends the whole search,
      // including runs still to come.
      if (known_optimum_flag && std::fabs(caller_form(fopt) - known_optimum) <= std::fabs(known_tolerance)) {
        for (int i = 1; i <= n; ++i) x(i) = xopt(i);
        ier = 0;
        finish();
        return;
      }

      // The history takes the value where the stage ended, not the best one. Stopping needs that
      // value within eps of the best and of all neps stage ends.
      fstar[1] = gcur;
      bool quit = fopt - gcur <= eps;
      // With neps = 4 the placeholders fill the older slots until the fourth stage, so no run
      // converges sooner. The negated test also makes a NaN difference block the stop.
      for (int k = 1; k <= neps; ++k)
        if (!(std::fabs(gcur - fstar[static_cast<std::size_t>(k)]) <= eps)) quit = false;
      if (quit) {
        for (int i = 1; i <= n; ++i) x(i) = xopt(i);
        ier = 0;
        if (iprint > 0) {
          listing.sysout.put("(A)", dashes46);
          listing.sysout.put("(A)", "  sa achieved termination criteria. ier = 0.  ");
          listing.sysout.put("(A)", dashes46);
        }
        // Leaves only this run; the next one, if any, starts again at t0.
        break;
      }

      // Geometric cooling: from t = 5 with rt = 0.5 the stages run at 5, 2.5, 1.25 and so on.
      t = std::fabs(rt) * t;
      std::vector<ffmt::Item> items;
      std::vector<std::string> texts;
      texts.reserve(static_cast<std::size_t>(neps) + 1);
      texts.push_back(listing.f14(t));
      for (int k = 1; k <= neps; ++k) texts.push_back(listing.f14(std::fabs(fstar[static_cast<std::size_t>(k)])));
      items.emplace_back("New T = ");
      items.emplace_back(texts[0]);
      items.emplace_back("  -2log(L) = ");
      for (int k = 1; k <= neps; ++k) items.emplace_back(texts[static_cast<std::size_t>(k)]);
      listing.syscrn.write(ffmt::format_items("(/1x,10a)", items));
      listing.syscrn.put("(1x,3(a,i0))", "Total Moves: ", ndown + nup + nrej, "  Downhill: ", ndown,
                     "  Accepted uphill: ", nup);
      listing.syscrn.put("(1x,3(a,i0))", "Rejected Uphill: ", nrej, "  New minima: ", nnew);
      listing.syscrn.put("(1x,a)", "Current Optimal Estimates:");
      listing.syscrn.put("(5(1x,1pg15.7))", values(x, n));
      simneal_file_write(listing, annealing_file, x, n, "(1pg15.7)");
      // Shifts from the oldest slot down; the other direction would copy the newest value into
      // every slot. Slot 1 is refilled at the end of the next stage.
      for (int k = neps; k >= 2; --k) fstar[static_cast<std::size_t>(k)] = fstar[static_cast<std::size_t>(k - 1)];
      // The next stage restarts from the best point, so value and coordinates must be reset
      // together or later trials would be compared with the value of another point.
      gcur = fopt;
      for (int i = 1; i <= n; ++i) x(i) = xopt(i);
    }
  }
  // Reached once the last run has converged; the earlier returns that need the sign change make it
  // themselves.
  finish();
}

}  // namespace optimizers_module
