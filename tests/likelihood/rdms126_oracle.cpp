/*
 * Evaluates a capture history as the product of two factors. The first, built period by period
 * from the summaries of each state, is the chance of the recorded cells given at least one
 * sighting in that period. The second sums over the latent states between periods, from the first
 * sighting on. Both rest on the same per-period code: 0 for no sighting, 1 to n for an ascertained
 * state, n + 1 for sightings of unknown state. The generator at the end supplies the histories to
 * evaluate.
 */
#include "likelihood/rdms126_oracle.h"

#include <algorithm>
#include <cmath>

namespace rdms126_oracle {

namespace {

// "u" counts as seen: the animal was sighted, only its state is unknown.
bool seen_code(char c) { return c != '.' && c != '0'; }

// The state a code names (1..n), 0 for "u", "0", "." and anything else.
int state_of(const Model& m, char c) {
  const auto k = m.codes.find(c);
  return k == std::string::npos ? 0 : static_cast<int>(k) + 1;
}

// The share of the state composition (or of pi) of the last state: what the
// others leave, none when they take more.
double last_share(double others) { return std::max(1.0 - others, 0.0); }

}  // namespace

// Any type other than 142 and 184 takes the open model.
PeriodSummary period_summary(const Model& m, int s, int t, const std::string& cells, int used) {
  if (m.dattyp == 142) return season_summary(m, s, t, cells, used);
  if (m.dattyp == 184) return aged_summary(m, s, t, cells, used);
  return open_summary(m, s, t, cells, used);
}

// Sums over every entry e and departure d the path's weight times three products over the sampled
// cells: no sighting, no ascertained sighting, and exactly the recorded cells.
PeriodSummary open_summary(const Model& m, int s, int t, const std::string& cells, int used) {
  const int L = m.lengths[static_cast<std::size_t>(t - 1)];
  const char own = m.codes[static_cast<std::size_t>(s - 1)];
  double entered_before_last = 0;
  for (int c = 1; c < L; ++c) entered_before_last += m.pent(s, t, c);
  double unseen = 0, no_ascertained = 0, recorded = 0;
  for (int e = 1; e <= L; ++e) {
    // The last occasion takes the entries left over: pent of 0.5 and 0.3 leave 0.2 for the third.
    const double pe = e < L ? m.pent(s, t, e) : 1.0 - entered_before_last;
    double stayed = 1.0;  // present from e through d
    for (int d = e; d <= L; ++d) {
      // An animal still there at the last occasion has no departure to pay for, so the factor is
      // 1.
      const double leaves = d < L ? 1.0 - m.phi(s, t, e, d) : 1.0;
      const double w = pe * stayed * leaves;
      double u = 1, na = 1, rec = 1;
      for (int k = 1; k <= used; ++k) {
        const char c = cells[static_cast<std::size_t>(k - 1)];
        const bool present = k >= e && k <= d;
        if (!present) {
          // A sighting outside e..d rules the path out for the recorded cells, but the path still
          // counts in the other two sums.
          if (seen_code(c)) rec = 0;
          continue;
        }
        if (c == '.') continue;
        const double p = m.p(s, t, k), dl = m.delta(s, t, k);
        u *= 1 - p;
        // With p = 0.5 and dl = 0.4, u gets 0.5 and na 0.8; the difference, 0.3, is p * (1 - dl),
        // a sighting without a state.
        na *= 1 - p * dl;
        if (c == own)
          rec *= p * dl;
        else if (c == 'u')
          rec *= p * (1 - dl);
        else if (c == '0')
          rec *= 1 - p;
        else
          rec = 0;  // another state's code
      }
      unseen += w * u;
      no_ascertained += w * na;
      recorded += w * rec;
      if (d < L) stayed *= m.phi(s, t, e, d);
    }
  }
  // The path weights sum to 1, so the complements are the chances of at least one such sighting.
  return {1 - unseen, 1 - no_ascertained, no_ascertained - unseen, recorded};
}

double probability(const Model& m, const std::string& history, int lost) {
  const int n = m.n, P = static_cast<int>(m.lengths.size());
  const int K = static_cast<int>(history.size());
  int nocc = 0;
  for (int k = 1; k <= K; ++k) {
    const char c = history[static_cast<std::size_t>(k - 1)];
    // "A0.." ends at occasion 2 when not lost, at its last sampled cell, but at occasion 1 when
    // lost, at its last sighting.
    if (lost ? seen_code(c) : c != '.') nocc = k;
  }
  const bool truncated = lost != 0 || nocc < K;

  // Within the periods.
  std::vector<int> cap(static_cast<std::size_t>(P + 1), 0);
  std::vector<std::vector<PeriodSummary>> sum(static_cast<std::size_t>(P + 1));
  std::vector<std::vector<double>> omega(static_cast<std::size_t>(P + 1));
  double within = 1.0;
  int firstcap = P, lastcap = 0;
  int first = 1;
  for (int t = 1; t <= P; ++t) {
    const int L = m.lengths[static_cast<std::size_t>(t - 1)];
    const int last = first + L - 1;
    // Later periods keep empty omega and sum entries, so nothing below may index them; the chain
    // ends at lastcap at the latest when truncated.
    if (truncated && first > nocc) break;
    // A period covering occasions 4 to 6 with nocc = 5 uses 2 cells.
    const int used = truncated ? std::min(last, nocc) - first + 1 : L;
    const std::string cells = history.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(L));
    for (int k = 1; k <= used; ++k) {
      const char c = cells[static_cast<std::size_t>(k - 1)];
      if (!seen_code(c)) continue;
      firstcap = std::min(firstcap, t);
      lastcap = t;
      const int s = state_of(m, c);
      // An ascertained state replaces n + 1, whichever sighting came first.
      if (s != 0) cap[static_cast<std::size_t>(t)] = s;
      else if (cap[static_cast<std::size_t>(t)] == 0) cap[static_cast<std::size_t>(t)] = n + 1;
    }
    auto& om = omega[static_cast<std::size_t>(t)];
    double others = 0;
    for (int s = 1; s < n; ++s) {
      om.push_back(m.omega(s, t));
      others += m.omega(s, t);
    }
    om.push_back(last_share(others));
    auto& su = sum[static_cast<std::size_t>(t)];
    for (int s = 1; s <= n; ++s) su.push_back(period_summary(m, s, t, cells, used));
    const int c = cap[static_cast<std::size_t>(t)];
    if (c != 0) {
      // The recorded cells given at least one sighting in the period, the
      // state drawn from the period's composition.
      double num = 0, den = 0;
      for (int s = 1; s <= n; ++s) {
        const double w = om[static_cast<std::size_t>(s - 1)];
        const PeriodSummary& x = su[static_cast<std::size_t>(s - 1)];
        if (c == s || c == n + 1) num += w * x.recorded;
        den += w * x.seen;
      }
      // Testing num first avoids 0 / 0 when no state can be seen in the period.
      within *= num > 0 ? num / den : 0.0;
    }
    first = last + 1;
  }

  // Between the periods: every path of the latent state (n + 1 is dead)
  // from the first sighting to period nlast + 1.
  const int nlast = truncated ? lastcap - 1 : P - 1;
  // No interval is left to cross, as when a truncated history has sightings in period 2 only:
  // lastcap = 2 gives nlast = 1. A history without sightings also returns here, with 1.
  if (nlast < firstcap) return within;
  // Entry 0 is unused, and entry n + 1 stays 0 because a sighted animal is alive.
  std::vector<double> start(static_cast<std::size_t>(n + 2), 0.0);
  const int c0 = cap[static_cast<std::size_t>(firstcap)];
  if (c0 >= 1 && c0 <= n) {
    start[static_cast<std::size_t>(c0)] = 1;
  } else if (firstcap > 1) {
    double others = 0;
    for (int s = 1; s < n; ++s) {
      // Column firstcap - 1, as pi has no column for period 1.
      start[static_cast<std::size_t>(s)] = m.pi(s, firstcap - 1);
      others += start[static_cast<std::size_t>(s)];
    }
    start[static_cast<std::size_t>(n)] = last_share(others);
  } else {
    // The states at the first sighting, of unknown state, in period 1.
    const auto weight = [&](int s) {
      return omega[1][static_cast<std::size_t>(s - 1)] * sum[1][static_cast<std::size_t>(s - 1)].unascertained;
    };
    double total = 0;
    for (int s = 1; s <= n; ++s) total += weight(s);
    // No state can give sightings that all lack a state, and the weights could not be normalised.
    if (total <= 0) return 0.0;
    for (int s = 1; s <= n; ++s) start[static_cast<std::size_t>(s)] = weight(s) / total;
  }
  const auto move = [&](int i, int j, int t) {
    if (i == n + 1) return j == n + 1 ? 1.0 : 0.0;
    // S is per unit of time: 0.9 over a gap of 2 gives 0.81.
    const double surv = std::pow(m.S(i, firstcap, t), static_cast<double>(m.gaps[static_cast<std::size_t>(t - 1)]));
    if (j == n + 1) return 1 - surv;
    double stay = 1;
    for (int k = 1; k <= n; ++k)
      if (k != i) stay -= m.psi(i, k, firstcap, t);
    return surv * (j == i ? stay : m.psi(i, j, firstcap, t));
  };
  // Only the kind of sighting counts here, since the detail of the cells is already in the first
  // factor. The dead can only go unseen.
  const auto observed = [&](int z, int t) {
    const int c = cap[static_cast<std::size_t>(t)];
    const bool dead = z == n + 1;
    const PeriodSummary* su = dead ? nullptr : &sum[static_cast<std::size_t>(t)][static_cast<std::size_t>(z - 1)];
    if (c == 0) return dead ? 1.0 : 1 - su->seen;
    if (c <= n) return !dead && z == c ? su->ascertained : 0.0;
    return dead ? 0.0 : su->unascertained;
  };
  double chain = 0;
  // Each level crosses interval t and weighs the outcome of period t + 1; a path adds its weight
  // once it reaches nlast + 1. Zero weights are cut early, which leaves the sum unchanged.
  std::function<void(int, int, double)> walk = [&](int t, int z, double w) {
    if (w == 0) return;
    if (t == nlast + 1) {
      chain += w;
      return;
    }
    for (int next = 1; next <= n + 1; ++next) walk(t + 1, next, w * move(z, next, t) * observed(next, t + 1));
  };
  for (int z = 1; z <= n + 1; ++z) walk(firstcap, z, start[static_cast<std::size_t>(z)]);
  return within * chain;
}

// Builds every string of length K before filtering, so the work grows as the alphabet size to the
// power K: 4 characters over 5 occasions make 1024.
std::vector<std::string> histories(const Model& m, const std::string& alphabet) {
  int K = 0;
  for (int L : m.lengths) K += L;
  std::vector<std::string> all{""};
  for (int k = 0; k < K; ++k) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : alphabet) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& h : all) {
    bool seen = false, conflict = false;
    int first = 0;
    for (int L : m.lengths) {
      // Reset for each period, so the state may change between periods: with lengths {2, 2},
      // "AABB" is kept and "ABBB" dropped.
      int known = 0;
      for (int k = first; k < first + L; ++k) {
        const char c = h[static_cast<std::size_t>(k)];
        seen = seen || seen_code(c);
        const int s = state_of(m, c);
        if (s == 0) continue;
        if (known != 0 && s != known) conflict = true;
        known = s;
      }
      first += L;
    }
    if (seen && !conflict) out.push_back(h);
  }
  return out;
}

}  // namespace rdms126_oracle
