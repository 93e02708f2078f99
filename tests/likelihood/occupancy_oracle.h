#pragma once
// The probability of one site's survey history written out as a sum over
// every sequence of latent occupancy states, one per season: the first
// season's state from Psi, each later one from the state before it by the
// extinction and colonisation of the interval, and the cells of each season
// given its state. Independent of the program: it walks the states one
// sequence at a time, not by a forward recursion.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"

namespace occupancy_oracle {

namespace cs = closed_study;

struct Model {
  std::vector<int> ends;  // the last occasion of each season (from 1)
  std::function<double()> psi1;  // occupancy of the first season
  // Extinction and colonisation of interval k (season k to k + 1).
  std::function<double(int k)> eps, gam;
  // The probability of the cells of season k given the site is occupied (or
  // not); cells[i - 1] is occasion i of the season.
  std::function<double(const std::string& cells, int k, bool occupied)> season;
};

inline double probability(const std::string& h, const Model& m) {
  const int K = static_cast<int>(m.ends.size());
  std::vector<std::string> cells;
  for (int k = 0, start = 0; k < K; ++k) {
    cells.push_back(h.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m.ends[static_cast<std::size_t>(k)] - start)));
    start = m.ends[static_cast<std::size_t>(k)];
  }
  double total = 0;
  for (int z = 0; z < (1 << K); ++z) {
    auto occ = [&](int k) { return ((z >> (k - 1)) & 1) != 0; };  // season k occupied
    double w = occ(1) ? m.psi1() : 1 - m.psi1();
    for (int k = 2; k <= K; ++k) {
      const double e = m.eps(k - 1), g = m.gam(k - 1);
      w *= occ(k - 1) ? (occ(k) ? 1 - e : e) : (occ(k) ? g : 1 - g);
    }
    for (int k = 1; k <= K; ++k) w *= m.season(cells[static_cast<std::size_t>(k - 1)], k, occ(k));
    total += w;
  }
  return total;
}

// Detection codes: "." not surveyed, "0" missed, anything else seen.
inline bool seen(char c) { return c != '.' && c != '0'; }
inline bool any_seen(const std::string& cells) {
  for (char c : cells)
    if (seen(c)) return true;
  return false;
}

// The cells given occupied with detection probability p(i) at occasion i.
inline double detected(const std::string& cells, const std::function<double(int i)>& p) {
  double v = 1;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == '.') continue;
    const double q = p(static_cast<int>(i) + 1);
    v *= seen(cells[i]) ? q : 1 - q;
  }
  return v;
}

// Plain detection p(k, i).
inline std::function<double(const std::string&, int, bool)> plain(std::function<double(int k, int i)> p) {
  return [p](const std::string& cells, int k, bool occupied) {
    if (!occupied) return any_seen(cells) ? 0.0 : 1.0;
    return detected(cells, [&](int i) { return p(k, i); });
  };
}

// Classes m = 1 .. M with shares share(k, m) and detection p(k, m, i).
inline std::function<double(const std::string&, int, bool)> mixture(int M, std::function<double(int k, int m)> share,
                                                                    std::function<double(int k, int m, int i)> p) {
  return [=](const std::string& cells, int k, bool occupied) {
    if (!occupied) return any_seen(cells) ? 0.0 : 1.0;
    double v = 0;
    for (int c = 1; c <= M; ++c) v += share(k, c) * detected(cells, [&](int i) { return p(k, c, i); });
    return v;
  };
}

// A normal site effect of deviation sigma(k) on the logit of p(k, i),
// integrated by Simpson's rule on `points` intervals over ten deviations
// each side.
inline std::function<double(const std::string&, int, bool)> random_effect(std::function<double(int k)> sigma,
                                                                          std::function<double(int k, int i)> p,
                                                                          int points = 2000) {
  return [=](const std::string& cells, int k, bool occupied) {
    if (!occupied) return any_seen(cells) ? 0.0 : 1.0;
    const cs::EffectGrid grid = cs::effect_grid(sigma(k), points);
    double v = 0;
    for (std::size_t a = 0; a < grid.e.size(); ++a)
      v += grid.w[a] * detected(cells, [&](int i) { return cs::expit(cs::logit(p(k, i)) + grid.e[a]); });
    return v;
  };
}

// False detections: p10, p11 and b of occasion i of season k; "1" uncertain,
// "2" certain, "0" missed.
inline std::function<double(const std::string&, int, bool)> false_positive(
    std::function<double(int k, int i)> p10, std::function<double(int k, int i)> p11,
    std::function<double(int k, int i)> b) {
  return [=](const std::string& cells, int k, bool occupied) {
    double v = 1;
    for (std::size_t j = 0; j < cells.size(); ++j) {
      const int i = static_cast<int>(j) + 1;
      const char c = cells[j];
      if (c == '0') v *= occupied ? 1 - p11(k, i) : 1 - p10(k, i);
      if (c == '1') v *= occupied ? p11(k, i) * (1 - b(k, i)) : p10(k, i);
      if (c == '2') v *= occupied ? p11(k, i) * b(k, i) : 0.0;
    }
    return v;
  };
}

// Every history over the codes on n occasions.
inline std::vector<std::string> histories(const std::string& codes, int n) {
  std::vector<std::string> all{""};
  for (int j = 0; j < n; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  return all;
}

// The occasions not surveyed of a history, as a key.
inline std::string unsurveyed(const std::string& h) {
  std::string key;
  for (char c : h) key += c == '.' ? '.' : '-';
  return key;
}

}  // namespace occupancy_oracle
