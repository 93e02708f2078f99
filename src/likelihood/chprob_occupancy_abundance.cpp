// Arms of the shared routine for occupancy tied to abundance: the number N
// of animals at a site is Poisson or negative binomial with mean Lambda, and
// each animal is seen at a survey with probability r. The sites record either
// detection or not (the site's detection probability 1 - (1 - r)^N) or the
// number of animals seen (binomial with N trials). The history's probability
// is a sum over N, ended once the abundance weights have accumulated all but
// DELTAX of their mass and the last term is below DELTAX of the sum.
//
// The weights and the binomial terms are formed in logarithms, so nothing
// overflows however large Lambda is (a power Lambda^N overflows near Lambda
// = 143), and every sum stops at N = max_abundance at the latest, so a
// distribution whose mass never accumulates (a negative binomial with a
// vanishing VarAdd, say) cannot keep the sum going for ever. A cut sum is
// noted once and reported once per evaluation, on the main thread.
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "input/count_cells.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/node_columns.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

ChprobResult result(double p) { return {p, std::log(std::max(p, sm::minlog))}; }

double log_gamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

// ln k!: from the data set's table, which holds every k a sum reaches; a
// data set made without it (as a test may) computes the same value. The
// table's place and length are taken once, for a whole sum where it is read
// often (the innermost loop of the counts reads it once per survey and N).
class LogFactorials {
 public:
  explicit LogFactorials(const input::DataSet& data)
      : table_(data.log_factorials.data()), size_(data.log_factorials.size()) {}
  double operator()(int k) const {
    const auto at = static_cast<std::size_t>(k);
    return at < size_ ? table_[at] : log_gamma(k + 1.0);
  }

 private:
  const double* table_;
  std::size_t size_;
};

double log_factorial(const input::DataSet& data, int k) { return LogFactorials(data)(k); }

enum class Distribution { poisson, negbin_detections, negbin_counts };

// The abundance distribution of the group: ln f(N).
struct Abundance {
  Distribution kind;
  const input::DataSet& data;  // its table of ln N!
  double lambda = 0.0, ln_lambda = 0.0, k = 0.0, ln_q = 0.0, ln_1q = 0.0, log_gamma_k = 0.0;
  bool empty = false;  // every site holds no animal

  Abundance(Distribution d, const input::DataSet& data_set, const model::Pims& pims, const double* parm, int g,
            double deltax)
      : kind(d), data(data_set) {
    lambda = parm[pims(2, 1, 1, g).pimrows(1).col(1) - 1];
    if (!(lambda > 0.0)) {
      empty = true;
      return;
    }
    if (d == Distribution::poisson) {
      ln_lambda = std::log(lambda);
      return;
    }
    const double varadd = parm[pims(3, 1, 1, g).pimrows(1).col(1) - 1];
    const double q = lambda / (lambda + varadd);
    if (d == Distribution::negbin_detections) {
      k = lambda * lambda / std::max(varadd, deltax);
    } else {
      const double v = (lambda + varadd) - lambda;
      // A VarAdd lost against Lambda leaves a nearly Poisson abundance.
      k = v + 1.0 > 1.0 ? lambda * lambda / v : 1000.0;
    }
    // Bounded below so that a VarAdd at or under 0 gives finite weights
    // (the mass then sits at N = 0) instead of logarithms of 0 or less.
    ln_q = std::log(std::max(q, sm::minlog));
    ln_1q = std::log(std::max(1.0 - q, sm::minlog));
    log_gamma_k = log_gamma(k);
  }

  double log_weight(int N) const {
    if (empty) return N == 0 ? 0.0 : -INFINITY;
    const double n = N;
    if (kind == Distribution::poisson) return -lambda + n * ln_lambda - log_factorial(data, N);
    return log_gamma(k + n) - log_gamma_k - log_factorial(data, N) + n * ln_1q + k * ln_q;
  }

  void note_cut(ChprobContext& ctx) const {
    (kind == Distribution::poisson ? ctx.cut_sums.poisson : ctx.cut_sums.negbin) = true;
  }

  // What log_weight reads, bit for bit: two distributions with the same key
  // give the same weights.
  std::array<std::uint64_t, 10> key() const {
    using node_columns::bits_of;
    return {static_cast<std::uint64_t>(kind),
            reinterpret_cast<std::uintptr_t>(data.log_factorials.data()),
            static_cast<std::uint64_t>(data.log_factorials.size()),
            bits_of(lambda),
            bits_of(ln_lambda),
            bits_of(k),
            bits_of(ln_q),
            bits_of(ln_1q),
            bits_of(log_gamma_k),
            static_cast<std::uint64_t>(empty)};
  }
};

// The weights of one abundance distribution as the sums over N take them:
// ln f(N), f(N) = exprep(ln f(N)) and the mass of the weights up to N, added
// from N = 0 upwards. They depend on the distribution alone, not on the
// site, so a thread makes them once for all the sites it sums with the same
// parameter values (made as far as a sum reaches, the same numbers by the
// same operations in the same order as a sum that made them itself).
//
// Floating-point flags: each N keeps the flags its making raised, or-ed with
// those of every N below it, and a sum raises those of the last N it took,
// so it raises what it would have raised making its weights itself.
class Weights {
 public:
  bool holds(const std::array<std::uint64_t, 10>& key) const { return started_ && key_ == key; }

  void start(const Abundance& a) {
    key_ = a.key();
    started_ = true;
    made_ = 0;
    log_weight_.clear();
    weight_.clear();
    flags_.clear();
    mass_.assign(1, 0.0);
  }

  // Makes the weights up to N (a test per N of the sum; the making apart).
  void reach(const Abundance& a, int N) {
    if (N >= made_) make(a, N);
  }

  double log_weight(int N) const { return log_weight_[static_cast<std::size_t>(N)]; }
  double weight(int N) const { return weight_[static_cast<std::size_t>(N)]; }
  // The weights of 0 .. N - 1 added in that order.
  double mass_below(int N) const { return mass_[static_cast<std::size_t>(N)]; }
  // What making the weights of 0 .. N raised (N = -1: none made).
  unsigned flags_through(int N) const { return N < 0 ? 0u : flags_[static_cast<std::size_t>(N)]; }

 private:
  [[gnu::noinline]] void make(const Abundance& a, int N) {
    node_columns::FlagWatch watch;
    unsigned raised = flags_.empty() ? 0u : flags_.back();
    for (int n = static_cast<int>(log_weight_.size()); n <= N; ++n) {
      const double lw = a.log_weight(n);
      const double w = sm::exprep(lw);
      log_weight_.push_back(lw);
      weight_.push_back(w);
      mass_.push_back(mass_.back() + w);
      raised |= watch.take();
      flags_.push_back(raised);
    }
    made_ = static_cast<int>(log_weight_.size());
  }

  std::array<std::uint64_t, 10> key_{};
  bool started_ = false;
  int made_ = 0;  // the weights of 0 .. made_ - 1 are made
  std::vector<double> log_weight_, weight_, mass_;
  std::vector<unsigned> flags_;
};

// A thread's weights of the last few distributions it met: a gradient's pass
// takes each record at several parameter vectors in turn, of which only those
// that move the abundance's parameters change its weights.
class WeightTables {
 public:
  Weights& of(const Abundance& a) {
    const auto key = a.key();
    for (Weights& w : tables_)
      if (w.holds(key)) return w;
    Weights& w = tables_[next_];
    next_ = (next_ + 1) % tables_.size();
    w.start(a);
    return w;
  }

 private:
  std::array<Weights, 8> tables_{};
  std::size_t next_ = 0;
};

// Raises, at the end of a sum, what making the weights it took raised.
class RaiseAtEnd {
 public:
  explicit RaiseAtEnd(const Weights& w) : weights_(w) {}
  RaiseAtEnd(const RaiseAtEnd&) = delete;
  RaiseAtEnd& operator=(const RaiseAtEnd&) = delete;
  void took(int N) { last_ = N; }
  ~RaiseAtEnd() { node_columns::raise(weights_.flags_through(last_)); }

 private:
  const Weights& weights_;
  int last_ = -1;
};

// Whether a sum over N is done: the abundance weights have reached 1 - delta
// of their mass (or are no numbers), and the term just added is at most delta
// of the history's sum, so that what is left is negligible for the history
// as well (a history of many detections or large counts takes its
// probability from large N, where the weights' own tolerance alone would
// leave off a share of it well above delta).
bool done(double F, double term, double P, double delta) {
  if (std::isnan(F) || std::isnan(P)) return true;
  return F >= 1.0 - delta && term <= delta * P;
}

// Detection or not at each survey.
ChprobResult detections(ChprobContext& ctx, Distribution d, std::span<const Cell2> histry, int g,
                        const double* parm) {
  const input::DataSet& data = *ctx.data;
  const double delta = ctx.model->deltax;
  int T = 0, det = 0;
  for (int j = 1; j <= data.noccas; ++j) {
    const char c = histry[static_cast<std::size_t>(j - 1)][0];
    if (c == '.') continue;
    ++T;
    if (c != '0') ++det;
  }
  if (1.0 - delta <= 0.0) return result(0.0);
  const Abundance a(d, data, ctx.model->pims, parm, g, ctx.model->deltax);
  Weights& weights = ctx.work.get<WeightTables>().of(a);
  RaiseAtEnd flags(weights);
  const double r = parm[ctx.model->pims(1, 1, 1, g).pimrows(1).col(1) - 1];
  double P = 0.0, miss_all = 1.0;  // miss_all = (1 - r)^N
  for (int N = 0;; ++N) {
    double pN = std::min(std::max(1.0 - miss_all, delta), 1.0 - delta);
    weights.reach(a, N);
    flags.took(N);
    const double f = weights.weight(N);
    const double term = f * std::pow(pN, det) * std::pow(1.0 - pN, T - det);
    P += term;
    const double F = weights.mass_below(N + 1);
    if (done(F, term, P, delta)) break;
    if (N == occupancy_abundance::max_abundance) {
      a.note_cut(ctx);
      break;
    }
    miss_all *= 1.0 - r;
  }
  return result(P);
}

// Counts at each survey.
ChprobResult counts(ChprobContext& ctx, Distribution d, std::span<const Cell2> histry, int g, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const double delta = ctx.model->deltax;
  // The counts of the surveys made, in the thread's work space.
  struct Space {
    std::vector<int> cap;
  };
  std::vector<int>& cap = ctx.work.get<Space>().cap;
  cap.clear();
  int K = 0;
  double counted = 0.0, log_factorials = 0.0;
  for (int j = 1; j <= data.noccas; ++j) {
    const Cell2& c = histry[static_cast<std::size_t>(j - 1)];
    if (count_cells::missing(c)) continue;
    int n = 0;
    if (!count_cells::read(c, n)) {
      // Refused when the data were read; reached only with data that never were.
      ctx.latch.fatal_or_latch("Incorrect value in the above history: '" + std::string{c[0], c[1]} + "'");
      return result(0.0);
    }
    if (n < 0) continue;  // a negative count: no survey
    cap.push_back(n);
    K = std::max(K, n);
    counted += n;
    log_factorials += log_factorial(data, n);
  }
  const Abundance a(d, data, ctx.model->pims, parm, g, ctx.model->deltax);
  Weights& weights = ctx.work.get<WeightTables>().of(a);
  RaiseAtEnd flags(weights);
  weights.reach(a, K - 1);
  flags.took(K - 1);
  if (weights.mass_below(K) >= 1.0 - delta) return result(0.0);
  const double r = parm[ctx.model->pims(1, 1, 1, g).pimrows(1).col(1) - 1];
  const double T = static_cast<double>(cap.size());
  // What does not change with N, once: ln r^n of the counts, and ln(1 - r)
  // when first needed (a logarithm taken only where a term needs it, so that
  // r = 0 or 1 raises no flag the sum never earned).
  const double seen = counted == 0.0 ? 0.0 : counted * std::log(r);
  double ln_missed = 0.0;
  bool have_ln_missed = false;
  auto missed = [&](double m) {
    if (m == 0.0) return 0.0;
    if (!have_ln_missed) {
      ln_missed = std::log(1.0 - r);
      have_ln_missed = true;
    }
    return m * ln_missed;
  };
  const LogFactorials ln_factorial(data);
  double P = 0.0;
  for (int N = K;; ++N) {
    weights.reach(a, N);
    flags.took(N);
    const double lw = weights.log_weight(N);
    // ln of the product over the surveys of C(N, n) r^n (1 - r)^(N - n).
    double lb = T * ln_factorial(N) - log_factorials + seen + missed(T * N - counted);
    for (int n : cap) lb -= ln_factorial(N - n);
    const double term = std::exp(lw + lb);
    P += term;
    if (done(weights.mass_below(N + 1), term, P, delta)) break;
    if (N == occupancy_abundance::max_abundance) {
      a.note_cut(ctx);
      break;
    }
  }
  return result(P);
}

}  // namespace

namespace occupancy_abundance {

void report_cut_sums(base::Listing& listing, std::span<ChprobContext* const> contexts) {
  // The messages of the sums cut in the evaluation just ended, once each,
  // whichever thread cut them.
  CutSums cut;
  for (ChprobContext* c : contexts) {
    cut.negbin = cut.negbin || c->cut_sums.negbin;
    cut.poisson = cut.poisson || c->cut_sums.poisson;
    c->cut_sums = {};
  }
  if (cut.negbin) listing.sysout.write(" Failed to cumulate NB dist.\n");
  if (cut.poisson) listing.sysout.write(" Failed to cumulate Poisson dist.\n");
}

void build_log_factorials(input::DataSet& data) {
  data.log_factorials.clear();
  if (data.dattyp < 1 || datatypes::of(data.dattyp).family != datatypes::Family::occupancy_abundance) return;
  data.log_factorials.resize(static_cast<std::size_t>(max_abundance) + 1);
  for (int k = 0; k <= max_abundance; ++k) data.log_factorials[static_cast<std::size_t>(k)] = log_gamma(k + 1.0);
}

}  // namespace occupancy_abundance

ChprobResult chprob_occupancy_rn_poisson(ChprobContext& ctx, std::span<const Cell2> histry, int, int g, int,
                                         const double* parm, const ChprobScans&) {
  return detections(ctx, Distribution::poisson, histry, g, parm);
}
ChprobResult chprob_occupancy_rn_negbin(ChprobContext& ctx, std::span<const Cell2> histry, int, int g, int,
                                        const double* parm, const ChprobScans&) {
  return detections(ctx, Distribution::negbin_detections, histry, g, parm);
}
ChprobResult chprob_occupancy_counts_poisson(ChprobContext& ctx, std::span<const Cell2> histry, int, int g, int,
                                             const double* parm, const ChprobScans&) {
  return counts(ctx, Distribution::poisson, histry, g, parm);
}
ChprobResult chprob_occupancy_counts_negbin(ChprobContext& ctx, std::span<const Cell2> histry, int, int g, int,
                                            const double* parm, const ChprobScans&) {
  return counts(ctx, Distribution::negbin_counts, histry, g, parm);
}

namespace {

// r and Lambda of the group, and VarAdd too for the negative binomial (read
// whenever Lambda is above 0, so listed whatever Lambda is).
int abundance_reads(const ChprobContext& ctx, Distribution d, int g, std::span<int> reals) {
  const model::Pims& pims = ctx.model->pims;
  int count = 0;
  auto add = [&](int real) {
    if (static_cast<std::size_t>(count) < reals.size()) reals[static_cast<std::size_t>(count)] = real;
    ++count;
  };
  add(pims(1, 1, 1, g).pimrows(1).col(1));
  add(pims(2, 1, 1, g).pimrows(1).col(1));
  if (d != Distribution::poisson) add(pims(3, 1, 1, g).pimrows(1).col(1));
  return count;
}

}  // namespace

int chprob_occupancy_rn_poisson_reads(const ChprobContext& ctx, std::span<const Cell2>, int g, int,
                                      std::span<int> reals) {
  return abundance_reads(ctx, Distribution::poisson, g, reals);
}
int chprob_occupancy_rn_negbin_reads(const ChprobContext& ctx, std::span<const Cell2>, int g, int,
                                     std::span<int> reals) {
  return abundance_reads(ctx, Distribution::negbin_detections, g, reals);
}
int chprob_occupancy_counts_poisson_reads(const ChprobContext& ctx, std::span<const Cell2>, int g, int,
                                          std::span<int> reals) {
  return abundance_reads(ctx, Distribution::poisson, g, reals);
}
int chprob_occupancy_counts_negbin_reads(const ChprobContext& ctx, std::span<const Cell2>, int g, int,
                                         std::span<int> reals) {
  return abundance_reads(ctx, Distribution::negbin_counts, g, reals);
}
