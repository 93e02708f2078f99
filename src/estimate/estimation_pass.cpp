// One estimation pass of PROC ESTIMATE: starting values, the optimisation,
// the objective at the optimum, the gradient report and the information
// matrix of the free betas.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/text_helpers.h"
#include "base/timing_module.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "estimate/varmat.h"
#include "likelihood/chprob.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/model.h"
#include "numerics/linpack.h"
#include "optimize/optimizers_module.h"
#include "optimize/optmiz.h"
#include "sampling/mcmc.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using sm::Link;

void run_optimiser(base::Job& job, const model::Model& model, const estimate::Settings& settings, estimate::Fit& fit,
                   FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& work, double& f,
                   random_values_module::RandomValues& random) {
  base::Listing& listing = job.listing;
  const Objective objective{
      [&](int n, FArray<double, 1>& x, double& value) { func(listing, model, n, x, value, fit.parm, fit.beta, fit.design); },
      [&](int n, FArray<double, 1>& x, double& value, FArray<double, 1>& gradient) {
        funcg(listing, model, n, x, value, gradient, fit.parm, fit.beta, fit.design);
      }};
  optmiz(job, model.name, objective, settings.method, settings.maxfn, settings.nsig, fit.nfree, fit.betast, f, h, g, work, random);
}

// Carries the reals of the SIN pre-fit over to the LOG or IDENTITY link by
// least squares on the design matrix.
void prefit(base::Job& job, const model::Model& model, const estimate::Settings& settings, estimate::Fit& fit, Link target,
            FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& work, double& f,
            random_values_module::RandomValues& random) {
  const input::DataSet& data = model.data();
  const int n = fit.nfree;
  estmat_initpar(model.data(), model, fit.betast.data(), model.design.identity);
  {
    // The pre-fit runs on a copy of the model with the SIN link, so the
    // model itself keeps the links of the target throughout.
    model::Model under_sin = model;
    under_sin.nlink = Link::sin;
    estmat_setlink(data, under_sin);
    run_optimiser(job, under_sin, settings, fit, h, g, work, f, random);
    // The report of the first evaluation, once made, is not made again.
    model.report_first_evaluation = under_sin.report_first_evaluation;
  }
  dm::updatedm(model, fit.transform, fit.design, 1, n, fit.betast.data(), fit.beta.data());
  const int nl = model.nlogit;
  // Columns of the extra betas of design functions get no entries: they stay 0.
  std::vector<double> x(static_cast<std::size_t>(nl) * n, 0.0), y(static_cast<std::size_t>(nl), 0.0);
  int r = 0;
  for (int i = 1; i <= nl; ++i) {
    if (model.fixpar.allocated() && model.fixpar(i) != 0) continue;
    ++r;
    const double p = fit.parm(i);
    y[static_cast<std::size_t>(r - 1)] = target == Link::log ? std::log(std::max(sm::minlog, p)) : p;
    for (int j = 1; j <= model.ncovs; ++j)
      if (model.bindex(j) >= 1)
        x[static_cast<std::size_t>((model.bindex(j) - 1) * nl + (r - 1))] = fit.design(i, j);
  }
  // With fewer rows than free betas the system is underdetermined: only as
  // many coefficients as rows are solved for, the others keep the SIN fit.
  const int k = std::min(r, n);
  if (k >= 1) {
    std::vector<double> qraux(static_cast<std::size_t>(n)), wk(static_cast<std::size_t>(n)), qy(static_cast<std::size_t>(nl)),
        qty(static_cast<std::size_t>(nl)), b(static_cast<std::size_t>(n)), rsd(static_cast<std::size_t>(nl)),
        xb(static_cast<std::size_t>(nl));
    std::vector<int> jpvt(static_cast<std::size_t>(n), 0);
    numerics::dqrdc(x.data(), nl, r, k, qraux.data(), jpvt.data(), wk.data(), 0);
    int info = 0;
    numerics::dqrsl(x.data(), nl, r, k, qraux.data(), y.data(), qy.data(), qty.data(), b.data(), rsd.data(), xb.data(),
                    100, info);
    for (int j = 1; j <= k; ++j) fit.betast(j) = b[static_cast<std::size_t>(j - 1)];
  }
}

// The default method keeps its Hessian approximation as factors L·D·Lᵀ
// (column j: D(j), then L(j+1, j) .. L(n, j)); the variance computation wants
// the matrix itself, packed by rows of its upper triangle.
void hessian_from_factors(int n, FArray<double, 1>& h) {
  std::vector<double> l(static_cast<std::size_t>(n) * n, 0.0), d(static_cast<std::size_t>(n));
  int m = 0;
  for (int j = 1; j <= n; ++j) {
    d[static_cast<std::size_t>(j - 1)] = h(++m);
    l[static_cast<std::size_t>((j - 1) * n + (j - 1))] = 1.0;
    for (int i = j + 1; i <= n; ++i) l[static_cast<std::size_t>((j - 1) * n + (i - 1))] = h(++m);
  }
  auto L = [&](int i, int j) { return l[static_cast<std::size_t>((j - 1) * n + (i - 1))]; };
  m = 0;
  for (int i = 1; i <= n; ++i)
    for (int k = i; k <= n; ++k) {
      double b = 0.0;
      for (int j = 1; j <= std::min(i, k); ++j) b += L(i, j) * d[static_cast<std::size_t>(j - 1)] * L(k, j);
      h(++m) = b;
    }
}

void cap_for_link(Link link, estimate::Fit& fit) {
  for (int j = 1; j <= fit.nfree; ++j) {
    double& b = fit.betast(j);
    if (link == Link::log) {
      b = (b < -0.01) ? b : -0.01;  // a non-number also becomes -0.01
    } else {
      const double a = std::fabs(b);
      b = (a < 0.99) ? a : 0.99;
    }
  }
}

// The start of a debug line of one cell: the occasion cells of record k, each
// cut to the characters its layout uses, the count, the cell's probability
// and log-likelihood, and the running -2 ln L.
// The count is written as text (an A where the line would have an I0): a
// frequency need not fit an integer type.
std::vector<ffmt::Item> cell_items(const input::DataSet& data, int k, const std::string& count, const ChprobResult& r, double total,
                                   const char* prob_label) {
  std::vector<ffmt::Item> items;
  // Views of the record's own cells, which outlive the write of the line.
  for (const auto& c : data.encounters(k).enc_hist) items.emplace_back(std::string_view(c.data(), static_cast<std::size_t>(2 - data.liveeh)));
  items.emplace_back(" Count = ");
  items.emplace_back(count);
  items.emplace_back(prob_label);
  items.emplace_back(r.p);
  items.emplace_back(" log(L) = ");
  items.emplace_back(r.logp);
  items.emplace_back(" Cum -2log(L) = ");
  items.emplace_back(total);
  return items;
}

void debug_before(base::Listing& listing, const model::Model& model, estimate::Fit& fit) {
  const input::DataSet& data = model.data();
  ChprobContext ctx;
  ctx.bind(listing, model);
  // Every entry of betast: the free betas, then the unused positions.
  const std::vector<double> start(fit.betast.begin(), fit.betast.end());
  listing.sysout.put("(1x,a)", "Starting beta values:");
  listing.sysout.put("(1x,5g14.6)", start);
  listing.syscrn.put("(1x,a)", "Starting beta values:");
  listing.syscrn.put("(1x,5g14.6)", start);
  listing.sysout.put("(1x,a)", "Design Matrix Values:");
  for (int i = 1; i <= model.nlogit; ++i) {
    std::vector<double> row;
    for (int j = 1; j <= model.ncovs; ++j) row.push_back(fit.design(i, j));
    listing.sysout.put("(1x,a,i3,':',200(20f4.0/))", "Row", i, row);
  }
  listing.sysout.put("(1x,a)", "Initial cell probabilities:");
  listing.syscrn.put("(1x,a)", "Initial cell probabilities:");
  double total = 0.0;
  const std::string fmt = "(1x," + sm::adjustfmt(data.noccas) + "(a),a,a,3(1x,a,g14.8),4(1x,a,i0))";
  for (int k = 1; k <= data.nhist; ++k) {
    if (k == 1 || model.licovs != 0) {
      dm::reals_from_betas(listing, model, fit.transform, fit.nfree, fit.betast.data(), fit.parm.data(), fit.beta.data(), fit.design, k, 0);
      listing.sysout.put("(1x,a)", "Parameter Values:");
      listing.syscrn.put("(1x,a)", "Parameter Values:");
      for (int i = 1; i <= model.nlogit; ++i) {
        std::string label = model.rlabel(i).text;
        label.resize(20, ' ');
        listing.sysout.put("(1x,i5,':',a20,2x,g14.6,i4)", i, label, fit.parm(i));
        listing.syscrn.put("(1x,i5,':',a20,2x,g14.6,i4)", i, label, fit.parm(i));
      }
    }
    const auto h = data.encounters(k).enc_hist.span();
    for (int j = 1; j <= data.ngrps; ++j) {
      const float n = data.encounters(k).observed(j);
      if (!(n > 0.0f)) continue;
      const ChprobResult r = model.routines.chprob(ctx, h, k, j, 0, fit.parm.data());
      total -= 2.0 * n * r.logp;
      const std::string count = sm::whole_count_text(n);
      std::vector<ffmt::Item> items = cell_items(data, k, count, r, total, " Cell Prob=");
      items.emplace_back(" First capture = ");
      items.emplace_back(input::first1(data, h));
      items.emplace_back(" Last Live Cap = ");
      items.emplace_back(input::lastlc(data, h));
      items.emplace_back(" Last Seen = ");
      items.emplace_back(input::last1(data, h));
      items.emplace_back(" Last Sampled = ");
      items.emplace_back(input::lastsm(data, h));
      listing.sysout.write(ffmt::format_items(fmt, items));
    }
  }
}

void debug_after(base::Listing& listing, const model::Model& model, estimate::Fit& fit) {
  const input::DataSet& data = model.data();
  ChprobContext ctx;
  ctx.bind(listing, model);
  listing.sysout.put("(1x,a)", "Final cell probabilities:");
  double total = 0.0;
  const std::string fmt = "(1x," + sm::adjustfmt(data.noccas) + "(a),1x,a,a,3(1x,a,g14.8))";
  for (int k = 1; k <= data.nhist; ++k) {
    if (k == 1 || model.licovs != 0)
      dm::reals_from_betas(listing, model, fit.transform, fit.nfree, fit.betast.data(), fit.parm.data(), fit.beta.data(), fit.design, k, 0);
    const auto h = data.encounters(k).enc_hist.span();
    for (int j = 1; j <= data.ngrps; ++j) {
      const float n = data.encounters(k).observed(j);
      if (!(n > 0.0f)) continue;
      const ChprobResult r = model.routines.chprob(ctx, h, k, j, 0, fit.parm.data());
      total -= 2.0 * n * r.logp;
      const std::string count = sm::whole_count_text(n);
      listing.sysout.write(ffmt::format_items(fmt, cell_items(data, k, count, r, total, " Cell Prob = ")));
    }
  }
  listing.sysout.put("(1x,a)", "Parameter Values:");
  listing.sysout.put("(1x,5g14.6)", fit.parm.storage());
  listing.sysout.put("(1x,a)", "BETAST Values:");
  listing.sysout.put("(1x,5g14.6)", fit.betast.storage());
  listing.sysout.put("(1x,a)", "BETA Values:");
  listing.sysout.put("(1x,5g14.6)", fit.beta.storage());
}

void confounded_table(base::Listing& listing, const model::Model& model, const estimate::Fit& fit) {
  listing.linchk(4);
  listing.sysout.put("(1x,a)", " Fixed     Confounded       Old            New ");
  listing.sysout.put("(1x,a)", "Parameter  Parameter       Value          Value");
  listing.sysout.put("(1x,a)", "---------  ----------  --------------  --------------");
  for (int i = 1; i <= model.ncovs_nlbetas; ++i) {
    if (model.bindex(i) < 1) continue;
    const double now = fit.beta(i), old = fit.previous_beta(i);
    const double d = std::fabs(now + 1.0) == 1.0 ? std::fabs(old - now) : std::fabs((old - now) / now);
    if (d > 0.01) {
      listing.linchk(1);
      listing.sysout.put("(1x,i5,6x,i5,7x,a,2x,a)", fit.last_fixed_beta, i, listing.f14(old), listing.f14(now));
    }
  }
}

// The run ends when the gradient never came near zero; first the last values.
[[noreturn]] void never_converged(base::Listing& listing, const model::Model& model, double maxg, const estimate::Fit& fit) {
  listing.linchk(model.ncovs_nlbetas + 2);
  listing.sysout.put("(1x,a,1pg12.5)", "ERROR -- Numerical convergence never reached, with maximum G = ", maxg);
  listing.sysout.put("(1x,a)", "Last Beta Parameter Values:");
  for (int i = 1; i <= model.ncovs_nlbetas; ++i) listing.sysout.put("(1x,a,g15.7)", model.blabel(i).text, fit.beta(i));
  listing.linchk(model.nlogit + 1);
  listing.sysout.put("(1x,a)", "Last Real Parameter Values:");
  for (int i = 1; i <= model.nlogit; ++i) listing.sysout.put("(1x,a,g15.7)", model.rlabel(i).text, fit.parm(i));
  listing.syscrn.put("(3x,a,g14.7)", "ERROR -- Numerical convergence never reached, with maximum G = ", maxg);
  listing.syscrn.put("(1x,a)", "Last Beta Parameter Values:");
  for (int i = 1; i <= model.ncovs_nlbetas; ++i) listing.syscrn.put("(1x,a,g15.7)", model.blabel(i).text, fit.beta(i));
  listing.syscrn.put("(1x,a)", "Last Real Parameter Values:");
  for (int i = 1; i <= model.nlogit; ++i) listing.syscrn.put("(1x,a,g15.7)", model.rlabel(i).text, fit.parm(i));
  sm::error("Numerical convergence never reached.");
}

// The INITIAL values as the starting betas: the value of each free beta
// into its position among them.
void start_from_initial(const model::Model& model, const estimate::Settings& settings, estimate::Fit& fit) {
  for (int i = 1; i <= model.ncovs_nlbetas; ++i)
    if (model.bindex(i) >= 1) fit.betast(model.bindex(i)) = settings.initial(i);
}

}  // namespace

void estmat_estimation_pass(base::Job& job, const model::Model& model, random_values_module::RandomValues& random,
                            const estimate::Settings& settings, estimate::Fit& fit) {
  base::Listing& listing = job.listing;
  const input::DataSet& data = model.data();
  estimate::PassResults& pass = fit.pass;
  // The INITIAL values start the first pass only; a pass that LOOP repeats
  // starts as a model without them.
  const bool first_pass = ++fit.passes == 1;
  const int n = fit.nfree;
  double f = 0.0;
  std::vector<double> start;  // the free betas the optimiser started from
  if (n < 1) {
    func(listing, model, n, fit.betast, f, fit.parm, fit.beta, fit.design);
  } else {
    pass.hessian.allocate(n * (n + 1) / 2);
    FArray<double, 1> g(n), work(3 * n);
    const Link link = model.nlink;
    if (first_pass && settings.has_initial()) {
      start_from_initial(model, settings, fit);
    } else if (link == Link::logit || link == Link::loglog || link == Link::cloglog || link == Link::sin ||
               datatypes::of(data.dattyp).initial_any_link) {
      estmat_initpar(model.data(), model, fit.betast.data(), model.design.identity);
    } else if (link == Link::log || link == Link::identity) {
      prefit(job, model, settings, fit, link, pass.hessian, g, work, f, random);
      cap_for_link(link, fit);
    }
    if (model.debug) debug_before(listing, model, fit);
    start.assign(fit.betast.begin(), fit.betast.begin() + n);
    run_optimiser(job, model, settings, fit, pass.hessian, g, work, f, random);
    // Only the default method leaves factors; OPTMIZ leaves the matrix itself,
    // already in the layout the variance computation reads.
    if (model.variance_procedure == 1 && settings.method == optimizers_module::method_va09ad) hessian_from_factors(n, pass.hessian);
    if (n != fit.loop_reference) confounded_table(listing, model, fit);
    if (model.debug) debug_after(listing, model, fit);
    pass.gradient = g;
  }

  const ObjectiveTerms terms = func_terms(listing, model, n, fit.betast, f, fit.parm, fit.beta, fit.design);
  f = terms.minus2lnl;
  pass.minus2lnl = f;
  if (terms.penalty > 2.220446049250313e-16) listing.warn("One or more encounter histories have probabilities not in interval 0-1.");
  // Histories at the floor of the objective tell the fit nothing: a fit
  // that put them there is no fit of them, however small its gradient.
  const long long floored = histories_at_floor(listing, model, n, fit.betast, fit.parm, fit.beta, fit.design);
  if (floored > 0)
    listing.warn("Encounter histories at the probability floor at the estimates (probability 0 or below 2.2E-308): " +
             std::to_string(floored));
  listing.linchk(2);
  const std::string fl = sm::adjustl(listing.f14(f)), pl = sm::adjustl(listing.f14(terms.penalty));
  listing.sysout.put("(1x,a,a,a,a14)", "-2logL ", model.name, " = ", fl);
  listing.syscrn.put("(3x,a,a,a,a14)", "-2logL ", model.name, " = ", fl);
  listing.sysout.put("(1x,a,a,a,a14)", "Penalty ", model.name, " = ", pl);
  listing.syscrn.put("(3x,a,a,a,a14)", "Penalty ", model.name, " = ", pl);
  listing.check_ieee_exceptions("during optimization");
  if (n < 1) return;

  listing.linchk(n / 5 + 5);
  std::vector<double> grad(pass.gradient.begin(), pass.gradient.begin() + n);
  listing.sysout.put("(1x,a,a,a)", "Gradient ", model.name, ":");
  listing.sysout.put("(5(1x,1pg12.5))", grad);
  listing.syscrn.put("(3x,a,a,a)", "Gradient ", model.name, ":");
  listing.syscrn.put("(5(1x,1pg12.5))", grad);
  // A gradient that is not a number anywhere cannot show convergence: its
  // maximum is then taken as not a number, and that is not a converged fit.
  double maxg = std::nan("");
  for (double v : grad)
    if (!std::isnan(v)) maxg = std::isnan(maxg) ? std::fabs(v) : std::max(maxg, std::fabs(v));
  pass.max_gradient = maxg;
  listing.sysout.put("(1x,a,a,a,1pg12.5)", "Maximum ABS(G) ", model.name, " = ", maxg);
  // The optimiser never left its start, where every gradient entry is 0
  // and histories are at the floor: the objective is flat there, and the
  // betas are the start, not estimates. (A fit that moved may end with its
  // gradient reported as 0 too; that one stands.)
  const bool never_moved = std::equal(start.begin(), start.end(), fit.betast.begin());
  if (floored > 0 && maxg == 0.0 && never_moved) {
    listing.linchk(1);
    sm::error("The objective is flat at the starting values: every gradient entry is 0 and " +
              std::to_string(floored) +
              " encounter histories have probabilities at the floor there. Give starting values that suit the "
              "data with an INITIAL statement.");
  }
  if (std::isnan(maxg) || maxg > 50.0) never_converged(listing, model, maxg, fit);
  if (maxg > 1.0) listing.warn("Numerical convergence suspect.");

  pass.clock.start();
  pass.cell_probabilities.allocate(2, data.ngrps, data.nhist);
  varmat(listing, model, n, pass.hessian, pass.cell_probabilities, fit.betast, fit.parm, fit.beta, fit.design);
  pass.vcmat.allocate(n, n);
  int m = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      ++m;
      pass.vcmat(i, j) = pass.vcmat(j, i) = pass.hessian(m);
    }
  const auto t = pass.clock.end_timing();
  listing.linchk(1);
  listing.sysout.put("(1x,9a)", "To compute VC matrix, CPU Time was ", t[0], " ", t[1], " and System Time was ", t[2], " ",
                 t[3], ".");
  listing.syscrn.put("(/1x,9a)", "To compute VC matrix, CPU Time was ", t[0], " ", t[1], " and System Time was ", t[2],
                 " ", t[3], ".");
  pass.clock.start();
}

void estmat_mcmc_pass(base::Job& job, const input::DataSet& data, const model::Model& model, random_values_module::RandomValues& random,
                      const estimate::Settings& settings, estimate::Fit& fit) {
  // The sampler starts from the INITIAL values, else from zero: no default
  // starting values and no pre-fit.
  if (settings.has_initial()) start_from_initial(model, settings, fit);
  mcmc(job, data, model, settings.mcmc, settings.hyper, fit.nfree, fit.betast, fit.parm, fit.beta, fit.design, random);
}
