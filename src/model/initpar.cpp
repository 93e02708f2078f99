// Default starting values of the betas.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "input/count_cells.h"
#include "model/data_module.h"
#include "model/model.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// A data-based start is floored; a ratio without a finite value (a zero
// tally in its denominator) takes the floor too, so the optimiser always
// starts from a usable point.
double floored_log(double v, double floor) {
  const double l = std::log(std::max(v, sm::minlog));
  if (!std::isfinite(l) || std::isnan(v)) return floor;
  return std::max(floor, l);
}

// The slot of the cell in row 1, column c of PIM (k, 1, s, g); 0 when the
// matrix, the cell or a free beta is missing.
int slot(const model::Model& model, int k, int s, int g, int c) {
  const auto& p = model.pims;
  if (!p.allocated() || k > p.ubound(1) || s < p.lbound(3) || s > p.ubound(3) || g > p.ubound(4)) return 0;
  const Pim& m = p(k, 1, s, g);
  if (m.nrows < 1 || !m.pimrows.allocated()) return 0;
  const auto& col = m.pimrows(1).col;
  if (c < col.lbound() || c > col.ubound()) return 0;
  const int real = col(c);
  if (real < 1 || real > model.bindex.extent()) return 0;
  return model.bindex(real);
}

void put(const model::Model& model, double* betast, int k, int s, int g, int c, double v) {
  if (const int b = slot(model, k, s, g, c); b > 0) betast[b - 1] = v;
}

int digit(char c) { return c >= '1' && c <= '9' ? c - '0' : 0; }

// The beta that gives the probability v through the link the fit will start
// under: the model's link, or SIN where a LOG or IDENTITY model first runs
// its pre-fit under SIN from these values.
double beta_of_probability(sm::Link link, double v) {
  switch (link) {
    case sm::Link::logit: return std::log(v / (1.0 - v));
    case sm::Link::loglog: return -std::log(-std::log(v));
    case sm::Link::cloglog: return std::log(-std::log(1.0 - v));
    default: return std::asin(2.0 * v - 1.0);
  }
}

// The mean abundance of a site that the data suggest, for group g: the mean
// over the sites surveyed at least once of their largest count (sites that
// record detections only count 1 for a detection and read the share of
// sites with one as the chance that a Poisson abundance is not 0). 0 when
// nothing was seen.
double abundance_from_largest_counts(const input::DataSet& data, int g) {
  const bool counts = datatypes::of(data.dattyp).liveeh == 0;
  double sites = 0.0, largest = 0.0;
  for (int i = 1; i <= data.nhist; ++i) {
    const float n = data.encounters(i).observed(g);
    if (!(n > 0.0f)) continue;
    bool surveyed = false;
    int most = 0;
    for (int j = 1; j <= data.noccas; ++j) {
      const Cell2& c = data.encounters(i).enc_hist(j);
      int count = 0;
      if (counts) {
        if (count_cells::missing(c) || !count_cells::read(c, count) || count < 0) continue;
      } else {
        if (c[0] == '.') continue;
        count = c[0] == '0' ? 0 : 1;
      }
      surveyed = true;
      most = std::max(most, count);
    }
    if (!surveyed) continue;
    sites += n;
    largest += static_cast<double>(n) * most;
  }
  if (!(sites > 0.0)) return 0.0;
  const double mean = largest / sites;
  // A share of 1 (a detection at every site) is held below it.
  return counts ? mean : -std::log(1.0 - std::min(mean, 0.99));
}

}  // namespace

void estmat_initpar(const input::DataSet& data, const model::Model& model, double* betast, int ident) {
  const int nc = model.ncovs;
  if (nc < 1) return;
  for (int j = 0; j < nc; ++j) betast[j] = -0.1;
  if (ident == 0) return;
  const int G = data.ngrps, K = data.noccas;
  using datatypes::InitialRule;
  const InitialRule rule = datatypes::of(data.dattyp).initial;
  // The mark-resight designs start every beta above zero.
  const bool raised = rule == InitialRule::logit_normal_mark_resight || rule == InitialRule::poisson_mark_resight ||
                      rule == InitialRule::immigration_mark_resight;
  if (raised)
    for (int j = 0; j < nc; ++j) betast[j] = 0.1;

  if (rule == InitialRule::closed) {
    for (int g = 1; g <= G; ++g) put(model, betast, 3, 1, g, 1, 1.0);
  } else if (rule == InitialRule::robust) {
    for (int g = 1; g <= G; ++g)
      for (int s = 1; s <= model.period_count; ++s) put(model, betast, 6, s, g, 1, 1.0);
  } else if (rule == InitialRule::jolly_seber || rule == InitialRule::lambda) {
    for (int g = 1; g <= G; ++g) {
      if (rule == InitialRule::jolly_seber) put(model, betast, 4, 1, g, 1, 5.0);
      for (int c = 1; c <= K - 1; ++c) put(model, betast, 3, 1, g, c, 0.0);
    }
  } else if (rule == InitialRule::logit_normal_mark_resight) {
    for (int g = 1; g <= G; ++g) {
      double total = 0.0;
      for (int i = 1; i <= data.nhist; ++i) total += data.encounters(i).observed(g);
      for (int s = 1; s <= model.period_count; ++s)
        put(model, betast, 3, s, g, 1, floored_log(total * data.unmarked(s, g) / data.u(s, g, 1), 1.0));
    }
  } else if (rule == InitialRule::poisson_mark_resight) {
    for (int g = 1; g <= G; ++g)
      for (int c = 1; c <= K; ++c) {
        const int b = slot(model, 3, 1, g, c);
        if (b == 0) continue;
        double F = 0.0, S = 0.0;
        for (int i = 1; i <= data.nhist; ++i) {
          const Cell2& cell = data.encounters(i).enc_hist(c);
          if ((cell[0] == '.' && cell[1] == '.') || (cell[0] == '-' && cell[1] == '0')) continue;
          const float n = data.encounters(i).observed(g);
          F += n;
          S += static_cast<double>(static_cast<float>(10 * digit(cell[0]) + digit(cell[1])) * n);
        }
        double v = betast[b - 1];
        if (S + 1.0 != 1.0) v = std::log(std::max(F * data.unmarked(c, g) / S, sm::minlog));
        if (!(v >= 1.0)) v = 1.0;
        betast[b - 1] = v;
      }
  } else if (rule == InitialRule::abundance_occupancy) {
    // From e^-0.1 a site of large counts has no abundance that can give
    // them: every history would sit at the probability floor, where the
    // objective is flat.
    for (int g = 1; g <= G; ++g)
      if (const double lambda = abundance_from_largest_counts(data, g); lambda > 0.0 && std::isfinite(lambda))
        put(model, betast, 2, 1, g, 1, std::log(lambda));
  } else if (rule == InitialRule::two_species) {
    // Occupancy and detection of the two species independent at one half:
    // each derived state and each joint outcome a quarter, inside the region
    // where none of them is floored (at -0.1 everywhere they are).
    const double at[9] = {0.0, 0.25, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25, 0.25};
    for (int g = 1; g <= G; ++g)
      for (int k = 1; k <= 8; ++k)
        for (int c = 1; c <= (k <= 3 ? 1 : K); ++c) put(model, betast, k, 1, g, c, beta_of_probability(model.nlink, at[k]));
  } else if (rule == InitialRule::immigration_mark_resight) {
    std::vector<double> lm(static_cast<std::size_t>(K * G), 0.0);
    auto LM = [&](int j, int g) -> double& { return lm[static_cast<std::size_t>((g - 1) * K + j - 1)]; };
    for (int j = 1; j <= K; ++j)
      for (int i = 1; i <= data.nhist; ++i)
        if (data.encounters(i).enc_hist(j)[0] == '1')
          for (int g = 1; g <= G; ++g) LM(j, g) += data.encounters(i).observed(g);
    const int P = std::max(model.period_count, 0);
    std::vector<double> cstar(static_cast<std::size_t>(P * G), 0.0), nstar(static_cast<std::size_t>(P * G), 0.0);
    auto C = [&](int k, int g) -> double& { return cstar[static_cast<std::size_t>((g - 1) * P + k - 1)]; };
    auto N = [&](int k, int g) -> double& { return nstar[static_cast<std::size_t>((g - 1) * P + k - 1)]; };
    int k = 1, m = 0;
    for (int j = 1; j <= K && k <= P; ++j) {
      ++m;
      for (int g = 1; g <= G; ++g) {
        const double L = std::max(LM(j, g), 1.0);
        const double known = data.markknwn(j, g);
        const double nhat = data.unmarked(j, g) * known / L + known;
        C(k, g) += nhat - data.nbarmin(k, g);
        // No marks known at an occasion gives no estimate of the marked share.
        if (known != 0.0) N(k, g) = std::max(N(k, g), nhat * data.tmarked(j, g) / known - data.nstarmin(k, g) + 1.0);
      }
      if (data.timint(j) > 0.0f || j == K) {
        for (int g = 1; g <= G; ++g) C(k, g) /= m;
        ++k;
        m = 0;
      }
    }
    for (int g = 1; g <= G; ++g)
      for (int kk = 1; kk <= P; ++kk) {
        put(model, betast, 3, kk, g, 1, floored_log(C(kk, g), 1.0));
        put(model, betast, 5, kk, g, 1, floored_log(N(kk, g), 2.0));
      }
  }
}
