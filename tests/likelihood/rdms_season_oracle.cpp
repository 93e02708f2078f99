// The within-primary models with season effects (data types 142 and 184) of
// the enumeration in rdms126_oracle.h: for an animal in state s, every entry
// occasion e, last occasion present d, first occasion of its season b and
// last occasion of it z, each with its probability from the model's
// definition, and what the recorded cells are worth on that path.
#include <string>

#include "likelihood/rdms126_oracle.h"

namespace rdms126_oracle {

namespace {

bool seen_code(char c) { return c != '.' && c != '0'; }

// The share of occasion k among the L occasions of a period, from the given
// shares of occasions 1 .. L - 1: the last takes the rest.
template <class Share>
double share(Share given, int k, int L) {
  if (k < L) return given(k);
  double rest = 1.0;
  for (int c = 1; c < L; ++c) rest -= given(c);
  return rest;
}

// What a path (present e..d, in the season b..z) gives the summaries of a
// period, with the detection and ascertainment of occasion k for the path.
template <class Detect, class Ascertain>
void add_path(PeriodSummary& out, double w, char own, const std::string& cells, int used, int e, int d, int b,
              int z, Detect p_at, Ascertain delta_at) {
  if (w == 0) return;
  double unseen = 1, no_ascertained = 1, rec = 1;
  for (int k = 1; k <= used; ++k) {
    const char c = cells[static_cast<std::size_t>(k - 1)];
    if (k < e || k > d) {
      if (seen_code(c)) rec = 0;
      continue;
    }
    if (c == '.') continue;
    const double p = p_at(k);
    const bool in_season = k >= b && k <= z;
    const double dl = in_season ? delta_at(k) : 0.0;  // before or past the season: never ascertained
    unseen *= 1 - p;
    no_ascertained *= 1 - p * dl;
    if (c == own)
      rec *= p * dl;
    else if (c == 'u')
      rec *= p * (1 - dl);
    else if (c == '0')
      rec *= 1 - p;
    else
      rec = 0;  // another state's code
  }
  out.seen += w * (1 - unseen);
  out.ascertained += w * (1 - no_ascertained);
  out.recorded += w * rec;
}

void finish(PeriodSummary& out) { out.unascertained = out.seen - out.ascertained; }

}  // namespace

// 142: entry by pent; then, while present, the season begins at occasion b
// (b >= e) with the share alpha(b) among the occasions from e on, and goes on
// from its r-th occasion k to k + 1 with c(r, k); staying from k to k + 1
// with Phi of row 1, column k.
PeriodSummary season_summary(const Model& m, int s, int t, const std::string& cells, int used) {
  const int L = m.lengths[static_cast<std::size_t>(t - 1)];
  const char own = m.codes[static_cast<std::size_t>(s - 1)];
  const auto pent = [&](int k) { return m.pent(s, t, k); };
  const auto alpha = [&](int k) { return m.alpha(s, t, k); };
  PeriodSummary out;
  for (int e = 1; e <= L; ++e) {
    const double pe = share(pent, e, L);
    double from_e = 0;  // the seasons that can still begin once the animal is there
    for (int k = e; k <= L; ++k) from_e += share(alpha, k, L);
    for (int d = e; d <= L; ++d) {
      double pd = 1;
      for (int k = e; k < d; ++k) pd *= m.phi(s, t, 1, k);
      if (d < L) pd *= 1 - m.phi(s, t, 1, d);
      for (int b = e; b <= L; ++b) {
        const double pb = share(alpha, b, L) / from_e;
        for (int z = b; z <= L; ++z) {
          double pz = 1;
          for (int k = b; k < z; ++k) pz *= m.season(s, t, k - b + 1, k);
          if (z < L) pz *= 1 - m.season(s, t, z - b + 1, z);
          add_path(out, pe * pd * pb * pz, own, cells, used, e, d, b, z, [&](int k) { return m.p(s, t, k); },
                   [&](int k) { return m.delta(s, t, k); });
        }
      }
    }
  }
  finish(out);
  return out;
}

// 184: entry by pent and the season's beginning by alpha, both counted from
// the first occasion and independent of each other; staying from k to k + 1
// with Phi of the occasions present so far, the season going on with c of
// the occasions in it so far; detection with p of the occasions present,
// ascertainment with Delta of the occasions in the season.
PeriodSummary aged_summary(const Model& m, int s, int t, const std::string& cells, int used) {
  const int L = m.lengths[static_cast<std::size_t>(t - 1)];
  const char own = m.codes[static_cast<std::size_t>(s - 1)];
  const auto pent = [&](int k) { return m.pent(s, t, k); };
  const auto alpha = [&](int k) { return m.alpha(s, t, k); };
  PeriodSummary out;
  for (int e = 1; e <= L; ++e)
    for (int d = e; d <= L; ++d) {
      double pd = share(pent, e, L);
      for (int k = e; k < d; ++k) pd *= m.phi(s, t, k - e + 1, k);
      if (d < L) pd *= 1 - m.phi(s, t, d - e + 1, d);
      for (int b = 1; b <= L; ++b)
        for (int z = b; z <= L; ++z) {
          double pz = share(alpha, b, L);
          for (int k = b; k < z; ++k) pz *= m.season(s, t, k - b + 1, k);
          if (z < L) pz *= 1 - m.season(s, t, z - b + 1, z);
          add_path(out, pd * pz, own, cells, used, e, d, b, z, [&](int k) { return m.p_age(s, t, k - e + 1, k); },
                   [&](int k) { return m.delta_age(s, t, k - b + 1, k); });
        }
    }
  finish(out);
  return out;
}

}  // namespace rdms126_oracle
