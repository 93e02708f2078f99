// The data set laid out for the history sum.
#include "likelihood/compact_data.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "driver/status_module.h"
#include "likelihood/func.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace compact_data {

namespace {
Layout layout;
bool built = false;
}  // namespace

void build() {
  release();
  const int n = sm::nhist, k = sm::noccas, G = sm::ngrps, C = sm::nicovs;
  if (n < 1 || k < 1 || G < 1 || C < 0 || dm::encounters.extent() < n) return;
  Layout& l = layout;
  l.nhist = n;
  l.noccas = k;
  l.ngrps = G;
  l.nicovs = C;
  const auto records = static_cast<std::size_t>(n);
  l.codes.resize(records * static_cast<std::size_t>(k));
  l.first.resize(records);
  l.last_sampled.resize(records);
  l.last_live.resize(records);
  l.observed.resize(records * static_cast<std::size_t>(G));
  l.lost.resize(records * static_cast<std::size_t>(G));
  l.covariates.resize(records * static_cast<std::size_t>(C));
  for (int i = 1; i <= n; ++i) {
    const Encounter_data& rec = dm::encounters(i);
    // A record of another shape than the data set's is not laid out at all.
    if (rec.enc_hist.extent() != k || rec.observed.extent() != G || rec.lost_on_capture.extent() != G ||
        rec.ind_covariates.extent() < C) {
      release();
      return;
    }
    const auto r = static_cast<std::size_t>(i - 1);
    const auto h = rec.enc_hist.span();
    for (int j = 1; j <= k; ++j) l.codes[r * static_cast<std::size_t>(k) + static_cast<std::size_t>(j - 1)] = h[static_cast<std::size_t>(j - 1)][0];
    l.first[r] = dm::first1(h);
    l.last_sampled[r] = dm::lastsm(h);
    l.last_live[r] = dm::lastlc(h);
    for (int g = 1; g <= G; ++g) {
      l.observed[r * static_cast<std::size_t>(G) + static_cast<std::size_t>(g - 1)] = rec.observed(g);
      l.lost[r * static_cast<std::size_t>(G) + static_cast<std::size_t>(g - 1)] = rec.lost_on_capture(g);
    }
    for (int c = 1; c <= C; ++c)
      l.covariates[r * static_cast<std::size_t>(C) + static_cast<std::size_t>(c - 1)] = rec.ind_covariates(c);
  }
  const int chunks = (n + chunk_records - 1) / chunk_records;
  l.visit.resize(records);
  l.slot.resize(records);
  l.terms.assign(static_cast<std::size_t>(chunks), 0);
  l.frequency_top.assign(static_cast<std::size_t>(chunks), -126);
  for (int c = 0; c < chunks; ++c) {
    const int first = c * chunk_records + 1, last = std::min(n, first + chunk_records - 1);
    int slot = 0;
    for (int i = first; i <= last; ++i) {
      const auto r = static_cast<std::size_t>(i - 1);
      l.slot[r] = slot;
      l.visit[r] = i;
      for (int g = 0; g < G; ++g)
        for (float n : {l.observed[r * static_cast<std::size_t>(G) + static_cast<std::size_t>(g)],
                        l.lost[r * static_cast<std::size_t>(G) + static_cast<std::size_t>(g)]}) {
          if (!(n > 0.0f)) continue;
          ++slot;
          int e = 0;
          std::frexp(n, &e);  // n < 2^e
          l.frequency_top[static_cast<std::size_t>(c)] = std::max(l.frequency_top[static_cast<std::size_t>(c)], e);
        }
    }
    l.terms[static_cast<std::size_t>(c)] = slot;
    // The last live capture matters only to a record with a loss on capture.
    auto key = [&l, G](int i) {
      const auto r = static_cast<std::size_t>(i - 1);
      bool lost = false;
      for (int g = 0; g < G; ++g) lost = lost || l.lost[r * static_cast<std::size_t>(G) + static_cast<std::size_t>(g)] > 0.0f;
      return std::tuple(l.first[r], l.last_sampled[r], lost ? l.last_live[r] : 0);
    };
    std::stable_sort(l.visit.begin() + (first - 1), l.visit.begin() + last,
                     [&](int a, int b) { return key(a) < key(b); });
  }
  l.records = dm::encounters.data();
  built = true;
}

void release() {
  layout = Layout{};
  built = false;
}

const Layout* current() {
  if (!built) return nullptr;
  const Layout& l = layout;
  if (l.nhist != sm::nhist || l.noccas != sm::noccas || l.ngrps != sm::ngrps || l.nicovs != sm::nicovs ||
      l.records != static_cast<const void*>(dm::encounters.data()) || dm::encounters.extent() < l.nhist)
    return nullptr;
  return &l;
}

}  // namespace compact_data
