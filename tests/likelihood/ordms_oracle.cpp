// The enumeration of ordms_oracle.h, and the program's state for a design.
#include "likelihood/ordms_oracle.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/dimensions.h"
#include "base/listing.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/xmatrx.h"
#include "model/data_module.h"
#include "model/model.h"

namespace sm = status_module;
namespace dm = data_module;

namespace ordms_oracle {

Period period(const Model& m, int s, int j, const std::string& cells) {
  const int N = static_cast<int>(cells.size());
  // Entry on occasion e: pent, the last occasion the rest (at least 0).
  std::vector<double> entry(static_cast<std::size_t>(N), 0.0);
  double before = 0;
  for (int e = 1; e < N; ++e) {
    entry[static_cast<std::size_t>(e - 1)] = m.pent(s, j, e);
    before += m.pent(s, j, e);
  }
  entry[static_cast<std::size_t>(N - 1)] = N == 1 ? 1.0 : std::max(0.0, 1.0 - before);
  Period out;
  double none = 0;  // never seen on the sampled occasions
  for (int e = 1; e <= N; ++e)
    for (int l = e; l <= N; ++l) {
      // Present on e .. l: stays l - e times in the row of its entry, then
      // leaves unless the period ends.
      double w = entry[static_cast<std::size_t>(e - 1)];
      for (int k = e; k < l; ++k) w *= m.phi(s, j, e, k);
      if (l < N) w *= 1.0 - m.phi(s, j, e, l);
      double given = 1, unseen = 1;
      for (int k = 1; k <= N; ++k) {
        const char c = cells[static_cast<std::size_t>(k - 1)];
        if (c == '.') continue;
        const bool present = k >= e && k <= l;
        const double pk = present ? m.p(s, j, k) : 0.0;
        given *= c == '0' ? 1.0 - pk : pk;
        unseen *= 1.0 - pk;
      }
      out.cells += w * given;
      none += w * unseen;
    }
  out.seen = 1.0 - none;
  return out;
}

namespace {

int state_of(const Model& m, char c) {
  const auto at = m.codes.find(c);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

bool seen(char c) { return c != '0' && c != '.'; }

}  // namespace

double probability(const Model& m, const std::string& history, int lost) {
  const int P = static_cast<int>(m.lengths.size()), n = m.n;
  // The last occasion used; the occasions after it count as not sampled.
  int last = 0;
  for (int k = 1; k <= static_cast<int>(history.size()); ++k) {
    const char c = history[static_cast<std::size_t>(k - 1)];
    if (lost ? seen(c) : c != '.') last = k;
  }
  std::string h = history;
  for (std::size_t k = static_cast<std::size_t>(last); k < h.size(); ++k) h[k] = '.';
  std::vector<std::string> cells;
  std::vector<int> state;
  for (int j = 0, start = 0; j < P; start += m.lengths[static_cast<std::size_t>(j)], ++j) {
    cells.push_back(h.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m.lengths[static_cast<std::size_t>(j)])));
    int st = 0;
    for (char c : cells.back())
      if (seen(c)) st = state_of(m, c);
    state.push_back(st);
  }
  int c = 0, z = 0;
  for (int j = 1; j <= P; ++j)
    if (state[static_cast<std::size_t>(j - 1)] != 0) {
      if (c == 0) c = j;
      z = j;
    }
  if (c == 0) return 0.0;
  auto omega = [&](int s, int j) {
    if (n == 1) return 1.0;
    if (s < n) return m.omega(s, j);
    double sum = 0;
    for (int t = 1; t < n; ++t) sum += m.omega(t, j);
    return std::max(0.0, 1.0 - sum);
  };
  // The Omega-weighted chance of a sighting in period j.
  auto weighted_seen = [&](int j) {
    double d = 0;
    for (int s = 1; s <= n; ++s) d += omega(s, j) * period(m, s, j, cells[static_cast<std::size_t>(j - 1)]).seen;
    return d;
  };
  // The first period with a sighting: its cells given a sighting there.
  const int x0 = state[static_cast<std::size_t>(c - 1)];
  const Period first = period(m, x0, c, cells[static_cast<std::size_t>(c - 1)]);
  double prob = m.state_probabilities ? omega(x0, c) * first.cells / weighted_seen(c) : first.cells / first.seen;

  // The periods after it: every path of states (0 dead) through them; the
  // animals lost on capture are followed to their last sighting only.
  const int end = lost ? z : P;
  double paths = 0;
  std::function<void(int, int, double)> walk = [&](int j, int from, double w) {
    if (j > end) {
      paths += w;
      return;
    }
    const std::string& cj = cells[static_cast<std::size_t>(j - 1)];
    const int sj = state[static_cast<std::size_t>(j - 1)];
    const double gap = static_cast<double>(m.gaps[static_cast<std::size_t>(j - 2)]);
    for (int to = 0; to <= n; ++to) {
      double move;
      if (from == 0) {
        move = to == 0 ? 1.0 : 0.0;
      } else {
        const double surv = std::pow(m.S(from, c, j - 1), gap);
        if (to == 0) {
          move = 1.0 - surv;
        } else {
          double out = 0;
          for (int t = 1; t <= n; ++t)
            if (t != from) out += m.psi(from, t, c, j - 1);
          move = surv * (to == from ? 1.0 - out : m.psi(from, to, c, j - 1));
        }
      }
      if (move == 0.0) continue;
      double obs;
      if (to == 0) {
        obs = sj == 0 ? 1.0 : 0.0;
      } else if (sj == 0) {
        obs = 1.0 - period(m, to, j, cj).seen;
      } else if (sj != to) {
        obs = 0.0;
      } else {
        const Period pj = period(m, to, j, cj);
        // With state probabilities the period's factor is the chance of a
        // sighting in the state times the Omega-weighted cells given one.
        obs = m.state_probabilities ? pj.seen * omega(to, j) * pj.cells / weighted_seen(j) : pj.cells;
      }
      walk(j + 1, to, w * move * obs);
    }
  };
  walk(c + 1, x0, 1.0);
  return prob * paths;
}

std::vector<std::string> histories(const Model& m, bool unsampled) {
  int K = 0;
  for (int L : m.lengths) K += L;
  const std::string alphabet = m.codes + (unsampled ? "0." : "0");
  std::vector<std::string> all{""};
  for (int k = 0; k < K; ++k) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : alphabet) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& h : all) {
    bool any = false, ok = true;
    for (int j = 0, start = 0; j < static_cast<int>(m.lengths.size()) && ok; start += m.lengths[static_cast<std::size_t>(j)], ++j) {
      char st = 0;
      for (int k = start; k < start + m.lengths[static_cast<std::size_t>(j)]; ++k) {
        const char c = h[static_cast<std::size_t>(k)];
        if (!seen(c)) continue;
        any = true;
        if (st != 0 && st != c) ok = false;
        st = c;
      }
    }
    if (any && ok) out.push_back(h);
  }
  return out;
}

namespace {

// A PIM of rows by cols whose cell (r, c) names a new real parameter with
// the value value(r, c).
template <class Value>
void pim(model::Pims& pims, int k, int a, int b, int rows, int cols, std::vector<double>& parm, Value value) {
  if (rows < 1 || cols < 1) return;
  Pim& x = pims(k, a, b, 1);
  x.shape = "SQUARE";
  x.nrows = rows;
  x.ncols = cols;
  x.pimrows.allocate(rows);
  for (int r = 1; r <= rows; ++r) {
    x.pimrows(r).col.allocate(cols);
    for (int c = 1; c <= cols; ++c) {
      parm.push_back(value(r, c));
      x.pimrows(r).col(c) = static_cast<int>(parm.size());
    }
  }
}

}  // namespace

std::vector<double> install(input::DataSet& data_set, model::Model& chosen, const Model& m) {
  const int P = static_cast<int>(m.lengths.size());
  int K = 0;
  for (int L : m.lengths) K += L;
  data_set.dattyp = m.state_probabilities ? 119 : 32;
  data_set.noccas = K;
  data_set.ngrps = 1;
  data_set.nstrta = m.n;
  data_set.liveeh = 1;
  data_set.strata = m.codes + "0.";
  data_set.strata.resize(input::strata_length, ' ');
  data_set.timint.deallocate();
  data_set.timint.allocate(K);
  data_set.timint.fill(0.0f);
  int last = 0;
  for (int t = 1; t <= P; ++t) {
    last += m.lengths[static_cast<std::size_t>(t - 1)];
    data_set.timint(last) = t < P ? m.gaps[static_cast<std::size_t>(t - 1)] : 1.0f;
  }
  xmatrx_primary_periods(data_set);
  base::Listing listing;  // the names write nothing a test reads
  xmatrx_parameter_names(listing, data_set, false);
  // The bounds and periods of the data type; its routine is called by name.
  chosen.data_set = &data_set;
  estmat_data_type_step(chosen);
  estmat_allocate_pims(chosen);

  std::vector<double> parm;
  const int n = m.n, o = m.state_probabilities ? 1 : 0;
  for (int s = 1; s <= n; ++s) pim(chosen.pims, 1, s, 1, P - 1, P - 1, parm, [&](int c, int d) { return m.S(s, c, d); });
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i != j) pim(chosen.pims, 2, i, j, P - 1, P - 1, parm, [&](int c, int d) { return m.psi(i, j, c, d); });
  if (o)
    for (int s = 1; s < n; ++s) pim(chosen.pims, 3, s, 1, 1, P, parm, [&](int, int j) { return m.omega(s, j); });
  for (int s = 1; s <= n; ++s)
    for (int t = 1; t <= P; ++t) {
      const int L = m.lengths[static_cast<std::size_t>(t - 1)];
      pim(chosen.pims, 3 + o, s, t, 1, L - 1, parm, [&](int, int k) { return m.pent(s, t, k); });
      pim(chosen.pims, 4 + o, s, t, L - 1, L - 1, parm, [&](int e, int k) { return m.phi(s, t, e, k); });
      pim(chosen.pims, 5 + o, s, t, 1, L, parm, [&](int, int k) { return m.p(s, t, k); });
    }
  chosen.nlogit = static_cast<int>(parm.size());
  return parm;
}

}  // namespace ordms_oracle
