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
#include "model/design.h"
#include "sampling/mcmc_reports.h"
#include "sampling/mcmc_run.h"
#include "sampling/priors.h"
#include "sampling/sample_file.h"

namespace sm = status_module;
namespace dm = data_module;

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
  path.resize(std::max(path.size(), static_cast<std::size_t>(sampling::McmcSettings::filename_length)), ' ');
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
void refuse_unsafe_output(base::Job& job, const std::string& path, const std::string& what) {
  sm::refuse_if_input(job, path, what);
  const std::string listing(sm::trim_right(job.options.filout));
  if (!listing.empty() && sm::same_file(path, listing))
    sm::error("The " + what + " file " + path +
              " is the listing file; choose another name so the listing is not overwritten.");
  const struct {
    const std::string& name;
    const char* what;
  } others[] = {{job.options.filres, "residual"},
                 {job.options.filvcm, "variance-covariance"},
                 {job.options.filvcmonlyrealderiv, "RDVC="}};
  for (const auto& o : others) {
    const std::string other(sm::trim_right(o.name));
    if (other.empty() || sm::same_file(other, std::string(sm::nullfile))) continue;
    if (sm::same_file(path, other))
      sm::error("The " + what + " file " + path + " is also the " + o.what +
                " file; give each file its own name so that none is overwritten.");
  }
}

[[noreturn]] void sample_file_failed(const mcmc_file::SampleFile& file, const std::string& what, int err) {
  sm::error("Cannot " + what + " the MCMC sample file " + file.name() + ": " + error_text(err) + ".");
}

class Sampler {
 public:
  Sampler(base::Job& job, McmcRun& run, random_values_module::RandomValues& random)
      : job_(job), run_(run), xbeta_(*run.xbeta), random_(random) {}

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
    return run_.hyper.ndesign_betas >= 1 ? run_.prior.design_means(m) : run_.hyper.means(m, 2);
  }
  bool storing(std::int64_t t) const { return t > tuned_ + run_.settings.burn_in && thin_ >= run_.settings.thinning; }
  bool decide(int q, double r, std::int64_t t);
  void after_decision(int q, double value, std::int64_t t) {
    if (storing(t)) run_.sumbeta(q) += value;
  }
  void keep_covariance();
  void restore_covariance();
  // The covariance of the correlated betas at the current hyperparameters,
  // and the prior log density of the current betas under it.
  int build_covariance() { return sampling::createvc(*run_.listing, run_.hyper, run_.prior); }
  double prior_density() { return sampling::multnorm(run_.hyper, run_.prior, xbeta_, run_.hypbeta); }

  void update_beta(int b, std::int64_t t);
  void update_mean(int m, std::int64_t t);
  void update_design_beta(int j, std::int64_t t);
  void update_sigma(int s, std::int64_t t);
  void update_rho(int r, std::int64_t t);
  void stored_draw(int chain, std::int64_t t);

  base::Job& job_;
  McmcRun& run_;
  FArray<double, 1>& xbeta_;
  random_values_module::RandomValues& random_;  // the job's generator
  std::int64_t tuned_ = 0;  // the last tune-in sweep
  std::int64_t thin_ = 0;   // sweeps since the last stored draw
  int accepted_ = 0, proposals_ = 0;
  std::vector<double> record_;
  FArray<double, 1> zeros_;
};

void Sampler::map_betas() {
  base::Listing& listing = *run_.listing;
  const int nbeta = run_.nbeta;
  run_.column.allocate(nbeta);
  run_.hypbeta.allocate(nbeta, 2);
  run_.nonhypbeta.allocate_bounds({Bounds(nbeta), Bounds(2)}, sm::missrwp);
  run_.scale.allocate_bounds({Bounds(nbeta)}, 1.0);
  // The sampler numbers the estimated betas 1..nbeta in order; the
  // hyperdistribution statements and the scale factors name design columns.
  // bindex maps one onto the other when the model fixes some betas.
  if (run_.model->bindex.allocated()) {
    for (int i = 1; i <= run_.model->bindex.extent(); ++i) {
      const int b = run_.model->bindex(i);
      if (b >= 1 && b <= nbeta) run_.column(b) = i;
    }
  } else {
    for (int b = 1; b <= nbeta; ++b) run_.column(b) = b;
  }
  for (int b = 1; b <= nbeta; ++b) {
    const int c = run_.column(b);
    if (c < 1) sm::error("The sampler found no design column for estimated beta " + sm::adjustfmt(b) + ".");
    if (run_.hyper.beta_hyper.allocated() && c <= run_.hyper.beta_hyper.extent(1)) {
      run_.hypbeta(b, 1) = run_.hyper.beta_hyper(c, 1);
      run_.hypbeta(b, 2) = run_.hyper.beta_hyper(c, 2);
    }
    if (run_.hyper.beta_prior.allocated() && c <= run_.hyper.beta_prior.extent(1)) {
      run_.nonhypbeta(b, 1) = run_.hyper.beta_prior(c, 1);
      run_.nonhypbeta(b, 2) = run_.hyper.beta_prior(c, 2);
    }
    if (run_.model->scalefactor.allocated() && c <= run_.model->scalefactor.extent()) run_.scale(b) = run_.model->scalefactor(c);
  }
  // A fixed beta is not sampled: it has no part in a hyperdistribution.
  if (run_.hyper.beta_hyper.allocated() && run_.model->bindex.allocated())
    for (int i = 1; i <= std::min(run_.hyper.beta_hyper.extent(1), run_.model->bindex.extent()); ++i)
      if (run_.model->bindex(i) < 1 && run_.hyper.beta_hyper(i, 1) != 0)
        listing.warn("BETA(" + sm::adjustfmt(i) + ") is fixed by the model: it takes no part in its hyperdistribution.");
}

// What the sampler would otherwise read outside its tables, or where a chain
// could never move.
void Sampler::check_model() {
  const int means = run_.hyper.ndesign_betas >= 1 ? run_.hyper.ndesign_rows : run_.hyper.nmeans;
  int correlated = 0;
  for (int b = 1; b <= run_.nbeta; ++b) {
    const int m = run_.hypbeta(b, 1), s = run_.hypbeta(b, 2);
    if (m == 0) continue;
    ++correlated;
    const std::string who = "BETA(" + sm::adjustfmt(run_.column(b)) + ")";
    if (m < 1 || m > means)
      sm::error(who + (run_.hyper.ndesign_betas >= 1 ? " names a row of the HYPERDESIGN matrix that does not exist."
                                               : " names a mean MU that MEANS= does not declare."));
    if (s < 1 || s > run_.hyper.nsigmas) sm::error(who + " names a SIGMA that SIGMAS= does not declare.");
  }
  if (run_.hyper.nrhos > 0 && run_.hyper.ncorrelated == 0)
    sm::error("Correlations (RHOS=) act through a HYPERCORRELATION matrix, and the model gives none.");
  if (run_.hyper.ncorrelated > 0 && correlated != run_.hyper.ncorrelated)
    sm::error("The HYPERCORRELATION matrix has " + sm::adjustfmt(run_.hyper.ncorrelated) + " rows, but " +
              sm::adjustfmt(correlated) + " sampled betas are under hyperdistributions.");
  for (int i = 1; i <= run_.hyper.ncorrelated; ++i)
    if (run_.hyper.vc_entry(i, i) < 1 || run_.hyper.vc_entry(i, i) > run_.hyper.nsigmas)
      sm::error("Row " + sm::adjustfmt(i) + " of the HYPERCORRELATION matrix names no declared SIGMA.");
  for (int s = 1; s <= run_.hyper.nsigmas; ++s)
    if (run_.hyper.sigmas(s, 2) != sm::missrwp && !(run_.hyper.sigmas(s, 2) > 0.0))
      sm::error("SIGMA(" + sm::adjustfmt(s) + ") must start above 0.");
  for (int r = 1; r <= run_.hyper.nrhos; ++r) {
    const double lo = run_.hyper.rhos(r, 3), hi = run_.hyper.rhos(r, 4), v = run_.hyper.rhos(r, 2);
    if (!(lo < hi)) sm::error("RHO(" + sm::adjustfmt(r) + "): the lower end of its range must be below the upper end.");
    if (v != sm::missrwp && !(lo < v && v < hi))
      sm::error("RHO(" + sm::adjustfmt(r) + ") must start inside its range, strictly between its two ends.");
  }
}

void Sampler::allocate_work() {
  const input::DataSet& data = *run_.data;
  const int k = run_.k;
  run_.ir.allocate(k);
  run_.sumbeta.allocate(k + 1);
  run_.njumpsparm.allocate(k);
  run_.jumpsize.allocate(k);
  run_.sumparm.allocate(run_.model->nlogit);
  run_.prior.design_means.allocate(run_.hyper.ndesign_rows);
  run_.prior.design_means_before.allocate(run_.hyper.ndesign_rows);
  run_.series.allocate(run_.settings.chains, run_.model->nlogit + k + run_.nderived, 2);
  if (run_.nderived > 0) run_.sumderived.allocate(run_.nderived);
  // One cell per history and group with a positive frequency, and one per
  // history and group with animals lost on capture.
  std::int64_t cells = 0;
  for (int h = 1; h <= data.nhist; ++h)
    for (int g = 1; g <= data.ngrps; ++g) {
      if (data.encounters(h).observed(g) > 0.0f) ++cells;
      if (data.encounters(h).lost_on_capture(g) > 0.0f) ++cells;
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
  const std::string name(sm::trim_right(run_.settings.sample_file));
  const std::string csv(sm::trim_right(run_.settings.summary_file));
  refuse_unsafe_output(job_, name, "MCMC sample");
  if (!csv.empty()) {
    refuse_unsafe_output(job_, csv, "MCMC summary");
    if (sm::same_file(csv, name))
      sm::error("The MCMC summary file and the MCMC sample file are one file: " + csv + ".");
  }
  if (const std::string why = cannot_write(name); !why.empty())
    sm::error("Cannot open the MCMC sample file " + name + ": " + why + ".");
  if (!csv.empty())
    if (const std::string why = cannot_write(csv); !why.empty())
      sm::error("Cannot open the MCMC summary file " + csv + ": " + why + ".");

  const std::size_t values = static_cast<std::size_t>(3 + 2 * run_.k + 1 + run_.model->nlogit + run_.nderived);
  errno = 0;
  if (!run_.sample_file.open(name, values))
    sm::error("Cannot open the MCMC sample file " + name + ": " + error_text(errno) + ".");
  run_.settings.sample_file = full_path(name);
  record_.reserve(values);

  if (csv.empty()) return;
  errno = 0;
  if (!run_.summary_file.open_write(csv))
    sm::error("Cannot open the MCMC summary file " + csv + ": " + error_text(errno) + ".");
  run_.settings.summary_file = full_path(csv);
}

// Starting values of the hyperparameters written COMPUTE: means first, so
// the standard deviations are taken about the computed means.
void Sampler::starting_values() {
  base::Listing& listing = *run_.listing;
  auto line = [&listing](const char* text, int i, double v) {
    listing.sysout.put("(a,i0,a,a)", text, i, ") = ", sm::adjustl(listing.f14(v)));
  };
  for (int m = 1; m <= run_.hyper.nmeans; ++m) {
    if (run_.hyper.means(m, 2) != sm::missrwp) continue;
    double sum = 0.0;
    int n = 0;
    for (int b = 1; b <= run_.nbeta; ++b)
      if (run_.hypbeta(b, 1) == m) {
        sum += xbeta_(b);
        ++n;
      }
    if (n < 2 || run_.nbeta < 1) sm::error("Hyperdistribution is modeling <2 parameters.");
    run_.hyper.means(m, 2) = sum / n;
    line("Starting value mu(", m, run_.hyper.means(m, 2));
  }
  for (int s = 1; s <= run_.hyper.nsigmas; ++s) {
    if (run_.hyper.sigmas(s, 2) != sm::missrwp) continue;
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
    run_.hyper.sigmas(s, 2) = std::max(std::sqrt(sum / (n - 1)), 0.1);
    line("Starting value sigma(", s, run_.hyper.sigmas(s, 2));
  }
  for (int r = 1; r <= run_.hyper.nrhos; ++r) {
    if (run_.hyper.rhos(r, 2) != sm::missrwp) continue;
    run_.hyper.rhos(r, 2) = (run_.hyper.rhos(r, 3) + run_.hyper.rhos(r, 4)) * 0.5;
    line("Starting value rho(", r, run_.hyper.rhos(r, 2));
  }
}

void Sampler::set_up_covariance() {
  base::Listing& listing = *run_.listing;
  const int n = run_.hyper.ncorrelated;
  if (n <= 0) return;
  run_.prior.allocate_covariance(n);
  const int info = build_covariance();
  if (info != 0) {
    sampling::createvc_not_positive_definite(listing, info, run_.hyper, run_.prior);
    sm::error("The covariance matrix of the hyperdistributions is not positive definite at the starting values of "
              "SIGMA and RHO.");
  }
  keep_covariance();
}

void Sampler::keep_covariance() {
  run_.prior.inverse_before = run_.prior.inverse;
  run_.prior.det_before = run_.prior.det;
  run_.prior.log_det_before = run_.prior.log_det;
}

void Sampler::restore_covariance() {
  run_.prior.inverse = run_.prior.inverse_before;
  run_.prior.det = run_.prior.det_before;
  run_.prior.log_det = run_.prior.log_det_before;
}

void Sampler::set_up() {
  base::Listing& listing = *run_.listing;
  const input::DataSet& data = *run_.data;
  if (run_.settings.tune_in == 0) run_.settings.tune_in = 4000;
  if (run_.settings.samples == 0) run_.settings.samples = 10000;
  if (run_.settings.burn_in == 0) run_.settings.burn_in = 1000;

  const int nbeta = run_.nbeta;
  run_.first_mean = nbeta;
  run_.first_design = run_.first_mean + run_.hyper.nmeans;
  run_.first_sigma = run_.first_design + run_.hyper.ndesign_betas;
  run_.first_rho = run_.first_sigma + run_.hyper.nsigmas;
  run_.k = run_.first_rho + run_.hyper.nrhos;
  run_.nderived = std::max(run_.model->derived_count, 0);
  if (run_.nderived >= 1) run_.derived_values.allocate(run_.nderived);
  run_.sweeps =
      static_cast<std::int64_t>(run_.settings.samples) * run_.settings.thinning + run_.settings.burn_in + run_.settings.tune_in;
  tuned_ = run_.settings.tune_in;
  map_betas();
  check_model();
  // Each stored draw carries the derived values of the data type: without
  // the function that computes them the run would fail at its first draw.
  if (run_.nderived > 0 && run_.model->routines.derived_draw == nullptr)
    sm::error("Derived parameters of data type " + sm::adjustfmt(data.dattyp) +
              " are not available in this version for MCMC.");

  random_.init_random_seed();
  listing.sysout.put("(1x,a,i0)", "Random Number Seed = ", random_.seed);
  listing.sysout.put("(1x,a,i0)", "Tune-in Samples = ", run_.settings.tune_in);
  listing.sysout.put("(1x,a,i0)", "Burn-in Samples = ", run_.settings.burn_in);
  listing.sysout.put("(1x,a,i0)", "Thining Value = ", run_.settings.thinning);
  listing.sysout.put("(1x,a,i0)", "Samples Stored from Posterior = ", run_.settings.samples);
  listing.sysout.put("(1x,a,f0.3)", "Initial Step Size for Fixed Parameters = ", run_.settings.step_size);

  allocate_work();
  run_.jumpsize.fill(run_.settings.step_size);

  func(listing, *run_.model, nbeta, xbeta_, run_.objective, *run_.parm, *run_.beta, *run_.design);
  if (std::isnan(run_.objective))
    sm::error("The objective is not a number at the starting values of the betas: give other INITIAL values.");
  if (run_.hyper.ndesign_betas > 0) sampling::hypdesign_means(run_.hyper, run_.prior);
  starting_values();
  set_up_covariance();

  for (int m = 1; m <= run_.hyper.nmeans; ++m) run_.jumpsize(run_.first_mean + m) = run_.hyper.means(m, 1);
  for (int j = 1; j <= run_.hyper.ndesign_betas; ++j)
    run_.jumpsize(run_.first_design + j) = run_.hyper.design_betas(j, 1);
  for (int s = 1; s <= run_.hyper.nsigmas; ++s) run_.jumpsize(run_.first_sigma + s) = run_.hyper.sigmas(s, 1);
  for (int r = 1; r <= run_.hyper.nrhos; ++r) run_.jumpsize(run_.first_rho + r) = run_.hyper.rhos(r, 1);
  for (int i = 1; i <= nbeta; ++i) run_.jdex(i) = i;
  // Last, once nothing else can refuse the run: a refused run makes no file.
  open_files();
}

bool Sampler::decide(int q, double r, std::int64_t t) {
  run_.ir(q) = r;
  ++proposals_;
  const double u = random_.ranuni();
  if (u < r) {
    ++accepted_;
    if (t > tuned_ + run_.settings.burn_in)
      ++run_.njumpsparm(q);
    else if (t <= tuned_)
      run_.jumpsize(q) *= growth_factor;
    return true;
  }
  if (t <= tuned_) run_.jumpsize(q) *= shrink_factor;
  return false;
}

void Sampler::update_beta(int b, std::int64_t t) {
  base::Listing& listing = *run_.listing;
  const double old = xbeta_(b);
  const double now = old + run_.jumpsize(b) * random_.rannor();
  xbeta_(b) = now;
  double f = 0.0;
  func(listing, *run_.model, run_.nbeta, xbeta_, f, *run_.parm, *run_.beta, *run_.design);
  const double l = ratio(-(f - run_.objective) / 2.0);
  double p = 1.0;
  if (run_.hypbeta(b, 1) != 0 && run_.hyper.ncorrelated > 0) {
    const double with_new = prior_density();
    xbeta_(b) = old;
    const double with_old = prior_density();
    xbeta_(b) = now;
    p = ratio(with_new - with_old);
  } else if (run_.hypbeta(b, 1) != 0) {
    const double sigma = run_.hyper.sigmas(run_.hypbeta(b, 2), 2), mu = mean_of(b);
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
  run_.hyper.means(m, 1) = run_.jumpsize(q);
  const double old = run_.hyper.means(m, 2);
  const double now = old + run_.hyper.means(m, 1) * random_.rannor();
  double l = 1.0;
  if (run_.hyper.ncorrelated == 0) {
    double s_new = 0.0, s_old = 0.0;
    for (int b = 1; b <= run_.nbeta; ++b) {
      if (run_.hypbeta(b, 1) != m) continue;
      const double sigma = run_.hyper.sigmas(run_.hypbeta(b, 2), 2);
      s_new += ((xbeta_(b) - now) / sigma) * ((xbeta_(b) - now) / sigma);
      s_old += ((xbeta_(b) - old) / sigma) * ((xbeta_(b) - old) / sigma);
    }
    run_.hyper.means(m, 2) = now;
    l = ratio(-(s_new - s_old) / 2.0);
  } else {
    const double with_old = prior_density();
    run_.hyper.means(m, 2) = now;
    l = ratio(prior_density() - with_old);
  }
  const double a = run_.hyper.means(m, 3), s = run_.hyper.means(m, 4);
  const double p = ratio(-((now - a) * (now - a) - (old - a) * (old - a)) * 0.5 / (s * s));
  if (!decide(q, p * l, t)) run_.hyper.means(m, 2) = old;
  after_decision(q, run_.hyper.means(m, 2), t);
}

void Sampler::update_design_beta(int j, std::int64_t t) {
  const int q = run_.first_design + j;
  run_.hyper.design_betas(j, 1) = run_.jumpsize(q);
  const double old = run_.hyper.design_betas(j, 2);
  run_.prior.design_means_before = run_.prior.design_means;
  const double with_old = run_.hyper.ncorrelated > 0 ? prior_density() : 0.0;
  const double now = old + run_.hyper.design_betas(j, 1) * random_.rannor();
  run_.hyper.design_betas(j, 2) = now;
  sampling::hypdesign_means(run_.hyper, run_.prior);
  double l = 1.0;
  if (run_.hyper.ncorrelated == 0) {
    double s_new = 0.0, s_old = 0.0;
    for (int b = 1; b <= run_.nbeta; ++b) {
      const int row = run_.hypbeta(b, 1);
      if (row <= 0) continue;
      const double sigma = run_.hyper.sigmas(run_.hypbeta(b, 2), 2);
      const double dn = (xbeta_(b) - run_.prior.design_means(row)) / sigma;
      const double dd = (xbeta_(b) - run_.prior.design_means_before(row)) / sigma;
      s_new += dn * dn;
      s_old += dd * dd;
    }
    l = ratio(-(s_new - s_old) / 2.0);
  } else {
    l = ratio(prior_density() - with_old);
  }
  const double a = run_.hyper.design_betas(j, 3), s = run_.hyper.design_betas(j, 4);
  const double p = ratio(-((now - a) * (now - a) - (old - a) * (old - a)) * 0.5 / (s * s));
  if (!decide(q, p * l, t)) {
    run_.hyper.design_betas(j, 2) = old;
    run_.prior.design_means = run_.prior.design_means_before;
  }
  after_decision(q, run_.hyper.design_betas(j, 2), t);
}

// The walk of a standard deviation is on the log of the precision 1/sigma^2,
// with a uniform step.
void Sampler::update_sigma(int s, std::int64_t t) {
  const int q = run_.first_sigma + s;
  run_.hyper.sigmas(s, 1) = run_.jumpsize(q);
  const double tau_old = 1.0 / (run_.hyper.sigmas(s, 2) * run_.hyper.sigmas(s, 2));
  const double u = random_.ranuni();
  const double tau_new = tau_old * sm::exprep((2.0 * u - 1.0) * run_.hyper.sigmas(s, 1));
  const double rho_tau = tau_new / tau_old;
  double l = 1.0;
  if (run_.hyper.ncorrelated == 0) {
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
    const double with_old = prior_density();
    run_.hyper.sigmas(s, 2) = std::sqrt(1.0 / tau_new);
    // A proposal that leaves the covariance matrix not positive definite
    // lies outside the support of the prior: it is rejected.
    l = build_covariance() == 0 ? ratio(prior_density() - with_old) : 0.0;
  }
  const double shape = run_.hyper.sigmas(s, 3), rate = run_.hyper.sigmas(s, 4);
  const double p = std::pow(rho_tau, shape - 1.0) * ratio((tau_old - tau_new) * rate);
  // The last factor is the Jacobian of the step on the log scale.
  if (decide(q, p * l * rho_tau, t)) {
    run_.hyper.sigmas(s, 2) = std::sqrt(1.0 / tau_new);
    if (run_.hyper.ncorrelated > 0) keep_covariance();
  } else {
    run_.hyper.sigmas(s, 2) = std::sqrt(1.0 / tau_old);
    if (run_.hyper.ncorrelated > 0) restore_covariance();
  }
  after_decision(q, run_.hyper.sigmas(s, 2), t);
}

// The walk of a correlation is on the logit of its position in its range.
void Sampler::update_rho(int r, std::int64_t t) {
  const int q = run_.first_rho + r;
  run_.hyper.rhos(r, 1) = run_.jumpsize(q);
  const double lo = run_.hyper.rhos(r, 3), hi = run_.hyper.rhos(r, 4);
  const double old = run_.hyper.rhos(r, 2);
  const double p_old = (old - lo) / (hi - lo);
  const double lambda_old = std::log(std::max(p_old / (1.0 - p_old), sm::minlog));
  const double lambda_new = lambda_old + run_.hyper.rhos(r, 1) * random_.rannor();
  const double now = lo + (hi - lo) / (sm::exprep(-lambda_new) + 1.0);
  const double p_new = (now - lo) / (hi - lo);
  const double jacobian = p_new * (1.0 - p_new) / (p_old * (1.0 - p_old));
  const double with_old = prior_density();
  run_.hyper.rhos(r, 2) = now;
  const double l = build_covariance() == 0 ? ratio(prior_density() - with_old) : 0.0;
  const double a = run_.hyper.rhos(r, 5), b = run_.hyper.rhos(r, 6);
  const double p = std::pow(p_new, a - 1.0) * std::pow(1.0 - p_new, b - 1.0) /
                   (std::pow(p_old, a - 1.0) * std::pow(1.0 - p_old, b - 1.0));
  if (decide(q, p * l * jacobian, t)) {
    keep_covariance();
  } else {
    run_.hyper.rhos(r, 2) = old;
    restore_covariance();
  }
  after_decision(q, run_.hyper.rhos(r, 2), t);
}

void Sampler::stored_draw(int chain, std::int64_t t) {
  base::Listing& listing = *run_.listing;
  const input::DataSet& data = *run_.data;
  FArray<double, 1>& parm = *run_.parm;
  const int k = run_.k;
  run_.sumbeta(k + 1) += run_.objective;
  const double share = proposals_ > 0 ? static_cast<double>(accepted_) / proposals_ : 0.0;

  // The real parameters of the draw, at the covariate values the estimates
  // are reported at.
  const double* values = nullptr;
  if (run_.model->licovs != 0 || run_.model->design.function_count > 0) {
    if (run_.model->nicvalues > 0) {
      values = run_.model->icvalues.data();
    } else if (run_.data->icmeans != 0) {
      if (run_.data->stdic != 0) {
        zeros_.allocate(data.nicovs);
        values = zeros_.data();
      } else {
        values = run_.data->icvrmn.data();
      }
    }
  }
  dm::reals_from_betas(listing, *run_.model, run_.transform, run_.nbeta, xbeta_.data(), parm.data(), run_.beta->data(), *run_.design, 1, 1, values);
  zeros_.deallocate();
  for (int i = 1; i <= run_.model->nlogit; ++i) run_.sumparm(i) += parm(i);
  if (run_.nderived > 0) {
    mcmc_derived_of_draw(run_);
    for (int d = 1; d <= run_.nderived; ++d) run_.sumderived(d) += run_.derived_values(d);
  }

  record_.clear();
  record_.push_back(chain);
  record_.push_back(static_cast<double>(t));
  record_.push_back(share);
  for (int q = 1; q <= k; ++q) record_.push_back(run_.ir(q));
  for (int b = 1; b <= run_.nbeta; ++b) record_.push_back(xbeta_(b) * run_.scale(b));
  for (int m = 1; m <= run_.hyper.nmeans; ++m) record_.push_back(run_.hyper.means(m, 2));
  for (int j = 1; j <= run_.hyper.ndesign_betas; ++j) record_.push_back(run_.hyper.design_betas(j, 2));
  for (int s = 1; s <= run_.hyper.nsigmas; ++s) record_.push_back(run_.hyper.sigmas(s, 2));
  for (int r = 1; r <= run_.hyper.nrhos; ++r) record_.push_back(run_.hyper.rhos(r, 2));
  record_.push_back(run_.objective);
  for (int i = 1; i <= run_.model->nlogit; ++i) record_.push_back(parm(i));
  for (int d = 1; d <= run_.nderived; ++d) record_.push_back(run_.derived_values(d));
  errno = 0;
  if (!run_.sample_file.write(record_)) sample_file_failed(run_.sample_file, "write", errno);

  mcmc_add_waic_sums(data, run_);
}

void Sampler::run_chain(int chain) {
  base::Listing& listing = *run_.listing;
  run_.njumpsparm.fill(0);
  run_.sumbeta.fill(0.0);
  run_.sumparm.fill(0.0);
  run_.sumderived.fill(0.0);
  run_.sum_for_waic.fill(0.0);
  thin_ = 0;
  // The reports of the previous chain read the file back: this chain's
  // records follow its last one.
  errno = 0;
  if (!run_.sample_file.seek_end()) sample_file_failed(run_.sample_file, "position", errno);

  const std::string name = run_.model->name.substr(0, 51);
  const int nbeta = run_.nbeta;
  for (std::int64_t t = 1; t <= run_.sweeps; ++t) {
    ++thin_;
    listing.outtext("\b" + name + " Chain " + std::to_string(chain) + ", Iteration " + std::to_string(t));
    // Every position is exchanged with one drawn from the whole range,
    // starting from the order the previous sweep left.
    for (int i = 1; i <= nbeta; ++i) {
      const int j = static_cast<int>(random_.ranuni() * nbeta) + 1;
      std::swap(run_.jdex(i), run_.jdex(j));
    }
    accepted_ = 0;
    proposals_ = 0;
    for (int i = 1; i <= nbeta; ++i) update_beta(run_.jdex(i), t);
    for (int m = 1; m <= run_.hyper.nmeans; ++m) update_mean(m, t);
    for (int j = 1; j <= run_.hyper.ndesign_betas; ++j) update_design_beta(j, t);
    for (int s = 1; s <= run_.hyper.nsigmas; ++s) update_sigma(s, t);
    for (int r = 1; r <= run_.hyper.nrhos; ++r) update_rho(r, t);
    if (storing(t)) {
      stored_draw(chain, t);
      thin_ = 0;
    }
  }
  errno = 0;
  if (!run_.sample_file.flush()) sample_file_failed(run_.sample_file, "write", errno);
}

}  // namespace

void mcmc_add_waic_sums(const input::DataSet& data, McmcRun& run) {
  base::Listing& listing = *run.listing;
  ChprobContext ctx;
  ctx.bind(listing, *run.model);
  FArray<double, 1>& parm = *run.parm;
  const bool per_history = run.model->licovs != 0 || run.model->design.function_count > 0;
  int e = 0;
  for (int h = 1; h <= data.nhist; ++h) {
    if (per_history) dm::reals_from_betas(listing, *run.model, run.transform, run.nbeta, run.xbeta->data(), parm.data(), run.beta->data(), *run.design, h, 0);
    const Encounter_data& rec = data.encounters(h);
    for (int g = 1; g <= data.ngrps; ++g) {
      for (int lost = 0; lost <= 1; ++lost) {
        const float n = lost == 0 ? rec.observed(g) : rec.lost_on_capture(g);
        if (!(n > 0.0f)) continue;
        const ChprobResult c = run.model->routines.chprob(ctx, rec.enc_hist.span(), h, g, lost, parm.data());
        ++e;
        run.sum_for_waic(1, e) += c.p;
        run.sum_for_waic(2, e) += c.logp;
        run.sum_for_waic(3, e) += c.logp * c.logp;
        run.sum_for_waic(4, e) = n;
      }
    }
  }
}

void mcmc(base::Job& job, const input::DataSet& data, const model::Model& model, const sampling::McmcSettings& settings,
          const sampling::Hyperdistributions& hyper, int nbeta, FArray<double, 1>& xbeta, FArray<double, 1>& parm,
          FArray<double, 1>& beta, FArray<double, 2>& design, random_values_module::RandomValues& random) {
  base::Listing& listing = job.listing;
  // The run works on its own copies: the sampler moves the hyperparameters
  // and fills in the defaults and full file names, and the model's own
  // settings and hyperdistributions stay as they were read.
  McmcRun run;
  run.data = &data;
  run.listing = &job.listing;
  run.settings = settings;
  run.hyper = hyper;
  run.model = &model;
  run.nbeta = nbeta;
  run.xbeta = &xbeta;
  run.parm = &parm;
  run.beta = &beta;
  run.design = &design;
  Sampler sampler(job, run, random);
  sampler.set_up();
  for (int c = 1; c <= run.settings.chains; ++c) {
    sampler.run_chain(c);
    listing.check_ieee_exceptions("during MCMC sampling");
    mcmc_chain_report(run, c);
  }
  mcmc_convergence_report(run);
  errno = 0;
  const std::string name = run.sample_file.name();
  if (!run.sample_file.close())
    sm::error("Cannot write the MCMC sample file " + name + ": " + error_text(errno) + ".");
  mcmc_closing_lines(run);
}
