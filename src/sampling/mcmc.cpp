// The MCMC sampler: one-quantity-at-a-time random-walk Metropolis over the
// betas and the hyperdistribution parameters, with tuning of the jump sizes
// during tune-in, a burn-in, thinning and several chains in sequence.
//
// The sampler is serial: with a given seed it draws the same deviates in the
// same order whatever the thread count, and the objective it calls is the
// same to the last bit for any thread count, so a run repeats exactly.
#include "sampling/mcmc.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/random_values_module.h"
#include "base/text_helpers.h"
#include "derived/derivedest.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"
#include "sampling/hyper_dist_module.h"
#include "sampling/mcmc_reports.h"
#include "sampling/mcmc_run.h"
#include "sampling/priors.h"
#include "sampling/sample_file.h"

namespace sm = status_module;
namespace dm = data_module;
namespace hd = hyper_dist_module;
namespace rv = random_values_module;
namespace df = design_matrix_funcs_module;

namespace {

// Jump sizes grow by this factor after an accepted proposal during tune-in
// and shrink by shrink_factor after a rejected one: 11/14 = 0.44/0.56, so a
// jump size stays level when 44% of its proposals are accepted.
constexpr double growth_factor = 1.1;
const double shrink_factor = 1.0 / std::pow(growth_factor, 0.7857142857142857);

// exp of a log-ratio, its exponent clamped so the ratio neither overflows nor
// vanishes. A ratio that is not a number (an objective that is not a number)
// gives 0: such a proposal is never accepted.
double ratio(double log_ratio) { return std::isnan(log_ratio) ? 0.0 : sm::exprep(log_ratio); }

std::string error_text(int err) { return err != 0 ? std::strerror(err) : "unknown reason"; }

// A relative name is taken in the current folder; the recorded name is the
// full path, blank-padded to the length of the setting (a longer path is
// kept whole, so the listing names the file that was written).
std::string full_path(const std::string& name) {
  std::error_code ec;
  std::string path = std::filesystem::absolute(name, ec).string();
  if (ec) path = name;
  path.resize(std::max(path.size(), static_cast<std::size_t>(hd::filename_length)), ' ');
  return path;
}

// Why a file cannot be written at path, or an empty text when it can. Found
// without changing anything: the file is opened for appending, which empties
// nothing, and a file that the probe created is removed again. So a run
// refused over one of its files leaves no other file made or emptied.
std::string cannot_write(const std::string& path) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return error_text(errno);
  std::fclose(f);
  if (!existed) std::filesystem::remove(path, ec);
  return {};
}

// An output file of the sampler must not overwrite the input, the listing
// or another file of the command line (the null device aside).
void refuse_unsafe_output(const std::string& path, const std::string& what) {
  sm::refuse_if_input(path, what);
  const std::string listing(sm::trim_right(sm::filout));
  if (!listing.empty() && sm::same_file(path, listing))
    sm::error("The " + what + " file " + path +
              " is the listing file; choose another name so the listing is not overwritten.");
  const struct {
    const std::string& name;
    const char* what;
  } others[] = {{sm::filres, "residual"}, {sm::filvcm, "variance-covariance"}, {sm::filvcmonlyrealderiv, "RDVC="}};
  for (const auto& o : others) {
    const std::string other(sm::trim_right(o.name));
    if (other.empty() || sm::same_file(other, sm::nullfile)) continue;
    if (sm::same_file(path, other))
      sm::error("The " + what + " file " + path + " is also the " + o.what +
                " file; give each file its own name so that none is overwritten.");
  }
}

[[noreturn]] void sample_file_failed(const std::string& what, int err) {
  sm::error("Cannot " + what + " the MCMC sample file " + sm::sysmcmc.name() + ": " + error_text(err) + ".");
}

class Sampler {
 public:
  explicit Sampler(McmcRun& run) : run_(run), xbeta_(*run.xbeta) {}

  void set_up();
  void run_chain(int chain);

 private:
  void map_betas();
  void check_model();
  void allocate_work();
  void open_files();
  void starting_values();
  void set_up_covariance();

  double mean_of(int b) const {
    const int m = run_.hypbeta(b, 1);
    return hd::nhypdesignpars >= 1 ? hd::hypdesignxbeta(m) : hd::hypmean(m, 2);
  }
  bool storing(std::int64_t t) const { return t > tuned_ + hd::nburn && thin_ >= sm::thinchain; }
  bool decide(int q, double r, std::int64_t t);
  void after_decision(int q, double value, std::int64_t t) {
    if (storing(t)) run_.sumbeta(q) += value;
  }
  void keep_covariance();
  void restore_covariance();

  void update_beta(int b, std::int64_t t);
  void update_mean(int m, std::int64_t t);
  void update_design_beta(int j, std::int64_t t);
  void update_sigma(int s, std::int64_t t);
  void update_rho(int r, std::int64_t t);
  void stored_draw(int chain, std::int64_t t);

  McmcRun& run_;
  FArray<double, 1>& xbeta_;
  std::int64_t tuned_ = 0;  // the last tune-in sweep
  std::int64_t thin_ = 0;   // sweeps since the last stored draw
  int accepted_ = 0, proposals_ = 0;
  std::vector<double> record_;
  FArray<double, 1> zeros_;
};

void Sampler::map_betas() {
  const int nbeta = run_.nbeta;
  run_.column.allocate(nbeta);
  run_.hypbeta.allocate(nbeta, 2);
  run_.nonhypbeta.allocate_bounds({Bounds(nbeta), Bounds(2)}, sm::missrwp);
  run_.scale.allocate_bounds({Bounds(nbeta)}, 1.0);
  // The sampler numbers the estimated betas 1..nbeta in order; the
  // hyperdistribution statements and the scale factors name design columns.
  // bindex maps one onto the other when the model fixes some betas.
  if (dm::bindex.allocated()) {
    for (int i = 1; i <= dm::bindex.extent(); ++i) {
      const int b = dm::bindex(i);
      if (b >= 1 && b <= nbeta) run_.column(b) = i;
    }
  } else {
    for (int b = 1; b <= nbeta; ++b) run_.column(b) = b;
  }
  for (int b = 1; b <= nbeta; ++b) {
    const int c = run_.column(b);
    if (c < 1) sm::error("The sampler found no design column for estimated beta " + sm::adjustfmt(b) + ".");
    if (hd::hypbeta.allocated() && c <= hd::hypbeta.extent(1)) {
      run_.hypbeta(b, 1) = hd::hypbeta(c, 1);
      run_.hypbeta(b, 2) = hd::hypbeta(c, 2);
    }
    if (hd::nonhypbeta.allocated() && c <= hd::nonhypbeta.extent(1)) {
      run_.nonhypbeta(b, 1) = hd::nonhypbeta(c, 1);
      run_.nonhypbeta(b, 2) = hd::nonhypbeta(c, 2);
    }
    if (dm::scalefactor.allocated() && c <= dm::scalefactor.extent()) run_.scale(b) = dm::scalefactor(c);
  }
  // A fixed beta is not sampled: it has no part in a hyperdistribution.
  if (hd::hypbeta.allocated() && dm::bindex.allocated())
    for (int i = 1; i <= std::min(hd::hypbeta.extent(1), dm::bindex.extent()); ++i)
      if (dm::bindex(i) < 1 && hd::hypbeta(i, 1) != 0)
        sm::warn("BETA(" + sm::adjustfmt(i) + ") is fixed by the model: it takes no part in its hyperdistribution.");
}

// What the sampler would otherwise read outside its tables, or where a chain
// could never move.
void Sampler::check_model() {
  const int means = hd::nhypdesignpars >= 1 ? hd::nhypdesignrows : hd::nmeans;
  int correlated = 0;
  for (int b = 1; b <= run_.nbeta; ++b) {
    const int m = run_.hypbeta(b, 1), s = run_.hypbeta(b, 2);
    if (m == 0) continue;
    ++correlated;
    const std::string who = "BETA(" + sm::adjustfmt(run_.column(b)) + ")";
    if (m < 1 || m > means)
      sm::error(who + (hd::nhypdesignpars >= 1 ? " names a row of the HYPERDESIGN matrix that does not exist."
                                               : " names a mean MU that MEANS= does not declare."));
    if (s < 1 || s > hd::nsigmas) sm::error(who + " names a SIGMA that SIGMAS= does not declare.");
  }
  if (hd::nrhos > 0 && hd::nvcsize == 0)
    sm::error("Correlations (RHOS=) act through a HYPERCORRELATION matrix, and the model gives none.");
  if (hd::nvcsize > 0 && correlated != hd::nvcsize)
    sm::error("The HYPERCORRELATION matrix has " + sm::adjustfmt(hd::nvcsize) + " rows, but " +
              sm::adjustfmt(correlated) + " sampled betas are under hyperdistributions.");
  for (int i = 1; i <= hd::nvcsize; ++i)
    if (hd::vcrho(i, i) < 1 || hd::vcrho(i, i) > hd::nsigmas)
      sm::error("Row " + sm::adjustfmt(i) + " of the HYPERCORRELATION matrix names no declared SIGMA.");
  for (int s = 1; s <= hd::nsigmas; ++s)
    if (hd::hypsigma(s, 2) != sm::missrwp && !(hd::hypsigma(s, 2) > 0.0))
      sm::error("SIGMA(" + sm::adjustfmt(s) + ") must start above 0.");
  for (int r = 1; r <= hd::nrhos; ++r) {
    const double lo = hd::hyprho(r, 3), hi = hd::hyprho(r, 4), v = hd::hyprho(r, 2);
    if (!(lo < hi)) sm::error("RHO(" + sm::adjustfmt(r) + "): the lower end of its range must be below the upper end.");
    if (v != sm::missrwp && !(lo < v && v < hi))
      sm::error("RHO(" + sm::adjustfmt(r) + ") must start inside its range, strictly between its two ends.");
  }
}

void Sampler::allocate_work() {
  const int k = run_.k;
  run_.ir.allocate(k);
  run_.sumbeta.allocate(k + 1);
  run_.njumpsparm.allocate(k);
  run_.jumpsize.allocate(k);
  run_.sumparm.allocate(sm::nlogit);
  hd::hypdesignxbeta.deallocate();
  hd::hypdesignxbetaold.deallocate();
  hd::hypdesignxbeta.allocate(hd::nhypdesignrows);
  hd::hypdesignxbetaold.allocate(hd::nhypdesignrows);
  run_.series.allocate(hd::nseries, sm::nlogit + k + run_.nderived, 2);
  if (run_.nderived > 0) run_.sumderived.allocate(run_.nderived);
  // One cell per history and group with a positive frequency, and one per
  // history and group with animals lost on capture.
  std::int64_t cells = 0;
  for (int h = 1; h <= sm::nhist; ++h)
    for (int g = 1; g <= sm::ngrps; ++g) {
      if (dm::encounters(h).observed(g) > 0.0f) ++cells;
      if (dm::encounters(h).lost_on_capture(g) > 0.0f) ++cells;
    }
  if (cells > std::numeric_limits<int>::max())
    sm::error("The data set has too many cells for the WAIC sums of the sampler.");
  run_.waic_cells = cells;
  run_.sum_for_waic.allocate(4, static_cast<int>(cells));
  run_.jdex.allocate(run_.nbeta);
}

// Both files are checked, and shown to be writable, before either is
// created or emptied.
void Sampler::open_files() {
  const std::string name(sm::trim_right(hd::mcmcfilename));
  const std::string csv(sm::trim_right(hd::mcmccsvfilename));
  refuse_unsafe_output(name, "MCMC sample");
  if (!csv.empty()) {
    refuse_unsafe_output(csv, "MCMC summary");
    if (sm::same_file(csv, name))
      sm::error("The MCMC summary file and the MCMC sample file are one file: " + csv + ".");
  }
  if (const std::string why = cannot_write(name); !why.empty())
    sm::error("Cannot open the MCMC sample file " + name + ": " + why + ".");
  if (!csv.empty())
    if (const std::string why = cannot_write(csv); !why.empty())
      sm::error("Cannot open the MCMC summary file " + csv + ": " + why + ".");

  const std::size_t values = static_cast<std::size_t>(3 + 2 * run_.k + 1 + sm::nlogit + run_.nderived);
  errno = 0;
  if (!sm::sysmcmc.open(name, values))
    sm::error("Cannot open the MCMC sample file " + name + ": " + error_text(errno) + ".");
  hd::mcmcfilename = full_path(name);
  record_.reserve(values);

  if (csv.empty()) return;
  errno = 0;
  if (!sm::sysmcmccsv.open_write(csv))
    sm::error("Cannot open the MCMC summary file " + csv + ": " + error_text(errno) + ".");
  hd::mcmccsvfilename = full_path(csv);
}

// Starting values of the hyperparameters written COMPUTE: means first, so
// the standard deviations are taken about the computed means.
void Sampler::starting_values() {
  auto line = [](const char* text, int i, double v) {
    sm::sysout.put("(a,i0,a,a)", text, i, ") = ", sm::adjustl(sm::f14(v)));
  };
  for (int m = 1; m <= hd::nmeans; ++m) {
    if (hd::hypmean(m, 2) != sm::missrwp) continue;
    double sum = 0.0;
    int n = 0;
    for (int b = 1; b <= run_.nbeta; ++b)
      if (run_.hypbeta(b, 1) == m) {
        sum += xbeta_(b);
        ++n;
      }
    if (n < 2 || run_.nbeta < 1) sm::error("Hyperdistribution is modeling <2 parameters.");
    hd::hypmean(m, 2) = sum / n;
    line("Starting value mu(", m, hd::hypmean(m, 2));
  }
  for (int s = 1; s <= hd::nsigmas; ++s) {
    if (hd::hypsigma(s, 2) != sm::missrwp) continue;
    double sum = 0.0;
    int n = 0;
    for (int b = 1; b <= run_.nbeta; ++b)
      if (run_.hypbeta(b, 2) == s && run_.hypbeta(b, 1) != 0) {
        const double d = xbeta_(b) - mean_of(b);
        sum += d * d;
        ++n;
      }
    if (n < 2 || run_.nbeta < 1) sm::error("Hyperdistribution is modeling <2 parameters.");
    // A standard deviation starts no lower than 0.1, so that the betas can
    // move at first even when they all start at one value.
    hd::hypsigma(s, 2) = std::max(std::sqrt(sum / (n - 1)), 0.1);
    line("Starting value sigma(", s, hd::hypsigma(s, 2));
  }
  for (int r = 1; r <= hd::nrhos; ++r) {
    if (hd::hyprho(r, 2) != sm::missrwp) continue;
    hd::hyprho(r, 2) = (hd::hyprho(r, 3) + hd::hyprho(r, 4)) * 0.5;
    line("Starting value rho(", r, hd::hyprho(r, 2));
  }
}

void Sampler::set_up_covariance() {
  const int n = hd::nvcsize;
  if (n <= 0) return;
  hd::vcmatrix.allocate(n, n);
  hd::vcinverse.allocate(n, n);
  hd::vcinverseold.allocate(n, n);
  hd::xvec.allocate(n);
  hd::xtemp.allocate(n);
  const int info = createvc();
  if (info != 0) {
    createvc_not_positive_definite(info);
    sm::error("The covariance matrix of the hyperdistributions is not positive definite at the starting values of "
              "SIGMA and RHO.");
  }
  keep_covariance();
}

void Sampler::keep_covariance() {
  hd::vcinverseold = hd::vcinverse;
  hd::vcdetold = hd::vcdet;
  hd::logvcdetold = hd::logvcdet;
}

void Sampler::restore_covariance() {
  hd::vcinverse = hd::vcinverseold;
  hd::vcdet = hd::vcdetold;
  hd::logvcdet = hd::logvcdetold;
}

void Sampler::set_up() {
  if (hd::ntune == 0) hd::ntune = 4000;
  if (hd::nmcmc == 0) hd::nmcmc = 10000;
  if (hd::nburn == 0) hd::nburn = 1000;
  mcmc_check_settings();

  const int nbeta = run_.nbeta;
  run_.first_mean = nbeta;
  run_.first_design = run_.first_mean + hd::nmeans;
  run_.first_sigma = run_.first_design + hd::nhypdesignpars;
  run_.first_rho = run_.first_sigma + hd::nsigmas;
  run_.k = run_.first_rho + hd::nrhos;
  run_.nderived = std::max(sm::numderivedmcmcpar, 0);
  run_.sweeps = static_cast<std::int64_t>(hd::nmcmc) * sm::thinchain + hd::nburn + hd::ntune;
  tuned_ = hd::ntune;
  map_betas();
  check_model();
  // Each stored draw carries the derived values of the data type: without
  // the function that computes them the run would fail at its first draw.
  if (run_.nderived > 0 && derived_state::deriveddraw == nullptr)
    sm::error("Derived parameters of data type " + sm::adjustfmt(sm::dattyp) +
              " are not available in this version for MCMC.");

  rv::init_random_seed();
  sm::sysout.put("(1x,a,i0)", "Random Number Seed = ", rv::iseed);
  sm::sysout.put("(1x,a,i0)", "Tune-in Samples = ", hd::ntune);
  sm::sysout.put("(1x,a,i0)", "Burn-in Samples = ", hd::nburn);
  sm::sysout.put("(1x,a,i0)", "Thining Value = ", sm::thinchain);
  sm::sysout.put("(1x,a,i0)", "Samples Stored from Posterior = ", hd::nmcmc);
  sm::sysout.put("(1x,a,f0.3)", "Initial Step Size for Fixed Parameters = ", hd::stepsize);

  allocate_work();
  run_.jumpsize.fill(hd::stepsize);

  func(nbeta, xbeta_, run_.objective, *run_.parm, *run_.beta, *run_.design);
  if (std::isnan(run_.objective))
    sm::error("The objective is not a number at the starting values of the betas: give other INITIAL values.");
  if (hd::nhypdesignpars > 0) hypdesign_means();
  starting_values();
  set_up_covariance();

  for (int m = 1; m <= hd::nmeans; ++m) run_.jumpsize(run_.first_mean + m) = hd::hypmean(m, 1);
  for (int j = 1; j <= hd::nhypdesignpars; ++j) run_.jumpsize(run_.first_design + j) = hd::hypdesignpar(j, 1);
  for (int s = 1; s <= hd::nsigmas; ++s) run_.jumpsize(run_.first_sigma + s) = hd::hypsigma(s, 1);
  for (int r = 1; r <= hd::nrhos; ++r) run_.jumpsize(run_.first_rho + r) = hd::hyprho(r, 1);
  for (int i = 1; i <= nbeta; ++i) run_.jdex(i) = i;
  // Last, once nothing else can refuse the run: a refused run makes no file.
  open_files();
}

bool Sampler::decide(int q, double r, std::int64_t t) {
  run_.ir(q) = r;
  ++proposals_;
  const double u = rv::ranuni();
  if (u < r) {
    ++accepted_;
    if (t > tuned_ + hd::nburn)
      ++run_.njumpsparm(q);
    else if (t <= tuned_)
      run_.jumpsize(q) *= growth_factor;
    return true;
  }
  if (t <= tuned_) run_.jumpsize(q) *= shrink_factor;
  return false;
}

void Sampler::update_beta(int b, std::int64_t t) {
  const double old = xbeta_(b);
  const double now = old + run_.jumpsize(b) * rv::rannor();
  xbeta_(b) = now;
  double f = 0.0;
  func(run_.nbeta, xbeta_, f, *run_.parm, *run_.beta, *run_.design);
  const double l = ratio(-(f - run_.objective) / 2.0);
  double p = 1.0;
  if (run_.hypbeta(b, 1) != 0 && hd::nvcsize > 0) {
    const double with_new = multnorm(xbeta_, run_.hypbeta);
    xbeta_(b) = old;
    const double with_old = multnorm(xbeta_, run_.hypbeta);
    xbeta_(b) = now;
    p = ratio(with_new - with_old);
  } else if (run_.hypbeta(b, 1) != 0) {
    const double sigma = hd::hypsigma(run_.hypbeta(b, 2), 2), mu = mean_of(b);
    p = ratio(-((now - mu) * (now - mu) - (old - mu) * (old - mu)) * 0.5 / (sigma * sigma));
  } else if (run_.nonhypbeta(b, 1) != sm::missrwp) {
    const double a = run_.nonhypbeta(b, 1), s = run_.nonhypbeta(b, 2);
    p = ratio(-((now - a) * (now - a) - (old - a) * (old - a)) / (2.0 * s * s));
  }
  if (decide(b, p * l, t))
    run_.objective = f;
  else
    xbeta_(b) = old;
  after_decision(b, xbeta_(b) * run_.scale(b), t);
}

void Sampler::update_mean(int m, std::int64_t t) {
  const int q = run_.first_mean + m;
  hd::hypmean(m, 1) = run_.jumpsize(q);
  const double old = hd::hypmean(m, 2);
  const double now = old + hd::hypmean(m, 1) * rv::rannor();
  double l = 1.0;
  if (hd::nvcsize == 0) {
    double s_new = 0.0, s_old = 0.0;
    for (int b = 1; b <= run_.nbeta; ++b) {
      if (run_.hypbeta(b, 1) != m) continue;
      const double sigma = hd::hypsigma(run_.hypbeta(b, 2), 2);
      s_new += ((xbeta_(b) - now) / sigma) * ((xbeta_(b) - now) / sigma);
      s_old += ((xbeta_(b) - old) / sigma) * ((xbeta_(b) - old) / sigma);
    }
    hd::hypmean(m, 2) = now;
    l = ratio(-(s_new - s_old) / 2.0);
  } else {
    const double with_old = multnorm(xbeta_, run_.hypbeta);
    hd::hypmean(m, 2) = now;
    l = ratio(multnorm(xbeta_, run_.hypbeta) - with_old);
  }
  const double a = hd::hypmean(m, 3), s = hd::hypmean(m, 4);
  const double p = ratio(-((now - a) * (now - a) - (old - a) * (old - a)) * 0.5 / (s * s));
  if (!decide(q, p * l, t)) hd::hypmean(m, 2) = old;
  after_decision(q, hd::hypmean(m, 2), t);
}

void Sampler::update_design_beta(int j, std::int64_t t) {
  const int q = run_.first_design + j;
  hd::hypdesignpar(j, 1) = run_.jumpsize(q);
  const double old = hd::hypdesignpar(j, 2);
  hd::hypdesignxbetaold = hd::hypdesignxbeta;
  const double with_old = hd::nvcsize > 0 ? multnorm(xbeta_, run_.hypbeta) : 0.0;
  const double now = old + hd::hypdesignpar(j, 1) * rv::rannor();
  hd::hypdesignpar(j, 2) = now;
  hypdesign_means();
  double l = 1.0;
  if (hd::nvcsize == 0) {
    double s_new = 0.0, s_old = 0.0;
    for (int b = 1; b <= run_.nbeta; ++b) {
      const int row = run_.hypbeta(b, 1);
      if (row <= 0) continue;
      const double sigma = hd::hypsigma(run_.hypbeta(b, 2), 2);
      const double dn = (xbeta_(b) - hd::hypdesignxbeta(row)) / sigma;
      const double dd = (xbeta_(b) - hd::hypdesignxbetaold(row)) / sigma;
      s_new += dn * dn;
      s_old += dd * dd;
    }
    l = ratio(-(s_new - s_old) / 2.0);
  } else {
    l = ratio(multnorm(xbeta_, run_.hypbeta) - with_old);
  }
  const double a = hd::hypdesignpar(j, 3), s = hd::hypdesignpar(j, 4);
  const double p = ratio(-((now - a) * (now - a) - (old - a) * (old - a)) * 0.5 / (s * s));
  if (!decide(q, p * l, t)) {
    hd::hypdesignpar(j, 2) = old;
    hd::hypdesignxbeta = hd::hypdesignxbetaold;
  }
  after_decision(q, hd::hypdesignpar(j, 2), t);
}

// The walk of a standard deviation is on the log of the precision 1/sigma^2,
// with a uniform step.
void Sampler::update_sigma(int s, std::int64_t t) {
  const int q = run_.first_sigma + s;
  hd::hypsigma(s, 1) = run_.jumpsize(q);
  const double tau_old = 1.0 / (hd::hypsigma(s, 2) * hd::hypsigma(s, 2));
  const double u = rv::ranuni();
  const double tau_new = tau_old * sm::exprep((2.0 * u - 1.0) * hd::hypsigma(s, 1));
  const double rho_tau = tau_new / tau_old;
  double l = 1.0;
  if (hd::nvcsize == 0) {
    double a = 0.0;
    int n = 0;
    for (int b = 1; b <= run_.nbeta; ++b) {
      if (run_.hypbeta(b, 2) != s || run_.hypbeta(b, 1) == 0) continue;
      const double d = xbeta_(b) - mean_of(b);
      a += d * d;
      ++n;
    }
    l = std::pow(std::sqrt(rho_tau), n) * ratio(-a * (tau_new - tau_old) * 0.5);
  } else {
    const double with_old = multnorm(xbeta_, run_.hypbeta);
    hd::hypsigma(s, 2) = std::sqrt(1.0 / tau_new);
    // A proposal that leaves the covariance matrix not positive definite
    // lies outside the support of the prior: it is rejected.
    l = createvc() == 0 ? ratio(multnorm(xbeta_, run_.hypbeta) - with_old) : 0.0;
  }
  const double shape = hd::hypsigma(s, 3), rate = hd::hypsigma(s, 4);
  const double p = std::pow(rho_tau, shape - 1.0) * ratio((tau_old - tau_new) * rate);
  // The last factor is the Jacobian of the step on the log scale.
  if (decide(q, p * l * rho_tau, t)) {
    hd::hypsigma(s, 2) = std::sqrt(1.0 / tau_new);
    if (hd::nvcsize > 0) keep_covariance();
  } else {
    hd::hypsigma(s, 2) = std::sqrt(1.0 / tau_old);
    if (hd::nvcsize > 0) restore_covariance();
  }
  after_decision(q, hd::hypsigma(s, 2), t);
}

// The walk of a correlation is on the logit of its position in its range.
void Sampler::update_rho(int r, std::int64_t t) {
  const int q = run_.first_rho + r;
  hd::hyprho(r, 1) = run_.jumpsize(q);
  const double lo = hd::hyprho(r, 3), hi = hd::hyprho(r, 4);
  const double old = hd::hyprho(r, 2);
  const double p_old = (old - lo) / (hi - lo);
  const double lambda_old = std::log(std::max(p_old / (1.0 - p_old), sm::minlog));
  const double lambda_new = lambda_old + hd::hyprho(r, 1) * rv::rannor();
  const double now = lo + (hi - lo) / (sm::exprep(-lambda_new) + 1.0);
  const double p_new = (now - lo) / (hi - lo);
  const double jacobian = p_new * (1.0 - p_new) / (p_old * (1.0 - p_old));
  const double with_old = multnorm(xbeta_, run_.hypbeta);
  hd::hyprho(r, 2) = now;
  const double l = createvc() == 0 ? ratio(multnorm(xbeta_, run_.hypbeta) - with_old) : 0.0;
  const double a = hd::hyprho(r, 5), b = hd::hyprho(r, 6);
  const double p = std::pow(p_new, a - 1.0) * std::pow(1.0 - p_new, b - 1.0) /
                   (std::pow(p_old, a - 1.0) * std::pow(1.0 - p_old, b - 1.0));
  if (decide(q, p * l * jacobian, t)) {
    keep_covariance();
  } else {
    hd::hyprho(r, 2) = old;
    restore_covariance();
  }
  after_decision(q, hd::hyprho(r, 2), t);
}

void Sampler::stored_draw(int chain, std::int64_t t) {
  FArray<double, 1>& parm = *run_.parm;
  const int k = run_.k;
  run_.sumbeta(k + 1) += run_.objective;
  const double share = proposals_ > 0 ? static_cast<double>(accepted_) / proposals_ : 0.0;

  // The real parameters of the draw, at the covariate values the estimates
  // are reported at.
  const double* values = nullptr;
  if (sm::licovs != 0 || df::numdmfuncs > 0) {
    if (dm::nicvalues > 0) {
      values = dm::icvalues.data();
    } else if (sm::icmeans != 0) {
      if (sm::stdic != 0) {
        zeros_.allocate(sm::nicovs);
        values = zeros_.data();
      } else {
        values = dm::icvrmn.data();
      }
    }
  }
  dm::tranlg(run_.nbeta, xbeta_.data(), parm.data(), run_.beta->data(), *run_.design, 1, 1, values);
  zeros_.deallocate();
  for (int i = 1; i <= sm::nlogit; ++i) run_.sumparm(i) += parm(i);
  if (run_.nderived > 0) {
    mcmc_derived_of_draw(run_);
    for (int d = 1; d <= run_.nderived; ++d) run_.sumderived(d) += sm::derivedmcmcparest(d);
  }

  record_.clear();
  record_.push_back(chain);
  record_.push_back(static_cast<double>(t));
  record_.push_back(share);
  for (int q = 1; q <= k; ++q) record_.push_back(run_.ir(q));
  for (int b = 1; b <= run_.nbeta; ++b) record_.push_back(xbeta_(b) * run_.scale(b));
  for (int m = 1; m <= hd::nmeans; ++m) record_.push_back(hd::hypmean(m, 2));
  for (int j = 1; j <= hd::nhypdesignpars; ++j) record_.push_back(hd::hypdesignpar(j, 2));
  for (int s = 1; s <= hd::nsigmas; ++s) record_.push_back(hd::hypsigma(s, 2));
  for (int r = 1; r <= hd::nrhos; ++r) record_.push_back(hd::hyprho(r, 2));
  record_.push_back(run_.objective);
  for (int i = 1; i <= sm::nlogit; ++i) record_.push_back(parm(i));
  for (int d = 1; d <= run_.nderived; ++d) record_.push_back(sm::derivedmcmcparest(d));
  errno = 0;
  if (!sm::sysmcmc.write(record_)) sample_file_failed("write", errno);

  mcmc_add_waic_sums(run_);
}

void Sampler::run_chain(int chain) {
  run_.njumpsparm.fill(0);
  run_.sumbeta.fill(0.0);
  run_.sumparm.fill(0.0);
  run_.sumderived.fill(0.0);
  run_.sum_for_waic.fill(0.0);
  thin_ = 0;
  // The reports of the previous chain read the file back: this chain's
  // records follow its last one.
  errno = 0;
  if (!sm::sysmcmc.seek_end()) sample_file_failed("position", errno);

  const std::string name = sm::modnam.substr(0, 51);
  const int nbeta = run_.nbeta;
  for (std::int64_t t = 1; t <= run_.sweeps; ++t) {
    ++thin_;
    sm::outtext("\b" + name + " Chain " + std::to_string(chain) + ", Iteration " + std::to_string(t));
    // Every position is exchanged with one drawn from the whole range,
    // starting from the order the previous sweep left.
    for (int i = 1; i <= nbeta; ++i) {
      const int j = static_cast<int>(rv::ranuni() * nbeta) + 1;
      std::swap(run_.jdex(i), run_.jdex(j));
    }
    accepted_ = 0;
    proposals_ = 0;
    for (int i = 1; i <= nbeta; ++i) update_beta(run_.jdex(i), t);
    for (int m = 1; m <= hd::nmeans; ++m) update_mean(m, t);
    for (int j = 1; j <= hd::nhypdesignpars; ++j) update_design_beta(j, t);
    for (int s = 1; s <= hd::nsigmas; ++s) update_sigma(s, t);
    for (int r = 1; r <= hd::nrhos; ++r) update_rho(r, t);
    if (storing(t)) {
      stored_draw(chain, t);
      thin_ = 0;
    }
  }
  errno = 0;
  if (!sm::sysmcmc.flush()) sample_file_failed("write", errno);
}

}  // namespace

void mcmc_add_waic_sums(McmcRun& run) {
  ChprobContext ctx;
  FArray<double, 1>& parm = *run.parm;
  const bool per_history = sm::licovs != 0 || df::numdmfuncs > 0;
  int e = 0;
  for (int h = 1; h <= sm::nhist; ++h) {
    if (per_history) dm::tranlg(run.nbeta, run.xbeta->data(), parm.data(), run.beta->data(), *run.design, h, 0);
    const Encounter_data& rec = dm::encounters(h);
    for (int g = 1; g <= sm::ngrps; ++g) {
      for (int lost = 0; lost <= 1; ++lost) {
        const float n = lost == 0 ? rec.observed(g) : rec.lost_on_capture(g);
        if (!(n > 0.0f)) continue;
        const ChprobResult c = dm::chprobpointer(ctx, rec.enc_hist.span(), h, g, lost, parm.data());
        ++e;
        run.sum_for_waic(1, e) += c.p;
        run.sum_for_waic(2, e) += c.logp;
        run.sum_for_waic(3, e) += c.logp * c.logp;
        run.sum_for_waic(4, e) = n;
      }
    }
  }
}

void mcmc_check_settings() {
  if (sm::thinchain < 1)
    sm::error("THINCHAIN must be 1 or more: a draw is stored every THINCHAIN sweeps. It is " +
              sm::adjustfmt(sm::thinchain) + ".");
  if (hd::nmcmc < 0 || (hd::nmcmc > 0 && hd::nmcmc < 40))
    sm::error("SAMPLES must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain. It is " +
              sm::adjustfmt(hd::nmcmc) + ".");
  if (hd::nseries < 1)
    sm::error("NUMSERIES must be 1 or more: it is the number of chains. It is " + sm::adjustfmt(hd::nseries) + ".");
  if (hd::ntune < 0)
    sm::error("TUNEIN must not be negative (0 gives 4000). It is " + sm::adjustfmt(hd::ntune) + ".");
  if (hd::nburn < 0)
    sm::error("BURNIN must not be negative (0 gives 1000). It is " + sm::adjustfmt(hd::nburn) + ".");
}

void mcmc(int nbeta, FArray<double, 1>& xbeta, FArray<double, 1>& parm, FArray<double, 1>& beta,
          FArray<double, 2>& design) {
  McmcRun run;
  run.nbeta = nbeta;
  run.xbeta = &xbeta;
  run.parm = &parm;
  run.beta = &beta;
  run.design = &design;
  Sampler sampler(run);
  sampler.set_up();
  for (int c = 1; c <= hd::nseries; ++c) {
    sampler.run_chain(c);
    sm::check_ieee_exceptions("during MCMC sampling");
    if (c == hd::nseries) {
      hd::hypmean.deallocate();
      hd::hypdesignpar.deallocate();
      hd::hypsigma.deallocate();
      hd::hyprho.deallocate();
      hd::hypbeta.deallocate();
      hd::vcrho.deallocate();
      hd::vcpower.deallocate();
      hd::release_work();
    }
    mcmc_chain_report(run, c);
  }
  mcmc_convergence_report(run);
  errno = 0;
  const std::string name = sm::sysmcmc.name();
  if (!sm::sysmcmc.close())
    sm::error("Cannot write the MCMC sample file " + name + ": " + error_text(errno) + ".");
  mcmc_closing_lines(run);
}
