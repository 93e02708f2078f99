// The data set laid out for the history sum.
#include "likelihood/compact_data.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/dimensions.h"
#include "likelihood/func.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace compact_data {

namespace {

// What decides the steps of a record: its first and last sampled occasion,
// and its last live capture when it has a loss on capture.
std::tuple<int, int, int> steps_of(const input::DataSet& data, Encounter_data rec, int G) {
  const auto h = rec.enc_hist.span();
  bool lost = false;
  for (int g = 1; g <= G; ++g) lost = lost || rec.lost_on_capture(g) > 0.0f;
  return {input::first1(data, h), input::lastsm(data, h), lost ? input::lastlc(data, h) : 0};
}

bool same_terms(Encounter_data a, Encounter_data b, int G) {
  for (int g = 1; g <= G; ++g)
    if ((a.observed(g) > 0.0f) != (b.observed(g) > 0.0f) || (a.lost_on_capture(g) > 0.0f) != (b.lost_on_capture(g) > 0.0f))
      return false;
  return true;
}

}  // namespace

void build(input::DataSet& data) {
  data.compact_layout = Layout{};
  const int n = data.nhist, k = data.noccas, G = data.ngrps, C = data.nicovs;
  if (n < 1 || k < 1 || G < 1 || C < 0 || data.encounters.extent() < n) return;
  // Records of another shape than the data set's are not laid out at all.
  const Records& records_read = data.encounters;
  if (records_read.noccas() != k || records_read.ngrps() != G || records_read.nicovs() < C) return;
  Layout& l = data.compact_layout;
  l.nhist = n;
  l.noccas = k;
  l.ngrps = G;
  l.nicovs = C;
  const auto records = static_cast<std::size_t>(n);
  l.record.resize(records);
  l.slot.resize(records);
  l.first.resize(records);
  l.last_sampled.resize(records);
  l.last_live.resize(records);
  l.same_as_next.assign(records, 0);
  const int chunks = (n + chunk_records - 1) / chunk_records;
  l.terms.assign(static_cast<std::size_t>(chunks), 0);
  l.frequency_top.assign(static_cast<std::size_t>(chunks), -126);

  std::vector<std::tuple<int, int, int>> steps(records);
  for (int i = 1; i <= n; ++i) steps[static_cast<std::size_t>(i - 1)] = steps_of(data, data.encounters(i), G);
  for (int c = 0; c < chunks; ++c) {
    const int first = c * chunk_records + 1, last = std::min(n, first + chunk_records - 1);
    // The slots, in the order of the records.
    std::vector<int> slot_of(static_cast<std::size_t>(last - first + 1));
    int slot = 0;
    for (int i = first; i <= last; ++i) {
      slot_of[static_cast<std::size_t>(i - first)] = slot;
      const Encounter_data& rec = data.encounters(i);
      for (int g = 1; g <= G; ++g)
        for (float f : {rec.observed(g), rec.lost_on_capture(g)}) {
          if (!(f > 0.0f)) continue;
          ++slot;
          int e = 0;
          std::frexp(f, &e);  // f < 2^e
          l.frequency_top[static_cast<std::size_t>(c)] = std::max(l.frequency_top[static_cast<std::size_t>(c)], e);
        }
    }
    l.terms[static_cast<std::size_t>(c)] = slot;
    // The order of visiting.
    std::vector<int> order;
    for (int i = first; i <= last; ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return steps[static_cast<std::size_t>(a - 1)] < steps[static_cast<std::size_t>(b - 1)];
    });
    for (std::size_t q = 0; q < order.size(); ++q) {
      const int i = order[q];
      const auto pos = static_cast<std::size_t>(first - 1) + q;
      const Encounter_data& rec = data.encounters(i);
      const auto h = rec.enc_hist.span();
      l.record[pos] = i;
      l.slot[pos] = slot_of[static_cast<std::size_t>(i - first)];
      l.first[pos] = input::first1(data, h);
      l.all_released = l.all_released && l.first[pos] >= 1;
      for (int g = 1; g <= G; ++g) l.any_lost = l.any_lost || rec.lost_on_capture(g) > 0.0f;
      l.last_sampled[pos] = input::lastsm(data, h);
      l.last_live[pos] = input::lastlc(data, h);
      if (q + 1 < order.size()) {
        const int next = order[q + 1];
        l.same_as_next[pos] = steps[static_cast<std::size_t>(i - 1)] == steps[static_cast<std::size_t>(next - 1)] &&
                              same_terms(rec, data.encounters(next), G);
      }
    }
  }
  l.records = records_read.data();
  l.cells = records_read.cells();
  l.observed = records_read.observed();
  l.lost = records_read.lost();
  l.covariates = records_read.covariates();
  l.covariate_stride = static_cast<std::size_t>(records_read.nicovs());
  l.built = true;
}

const Layout* current(const input::DataSet& data) {
  const Layout& l = data.compact_layout;
  if (!l.built) return nullptr;
  // The layout reads the records' four arrays through pointers of its own:
  // each must still be where the records keep it (one array may move
  // without the others, a change of the covariates' count say).
  const Records& r = data.encounters;
  if (l.nhist != data.nhist || l.noccas != data.noccas || l.ngrps != data.ngrps || l.nicovs != data.nicovs ||
      l.records != r.data() || l.cells != r.cells() || l.observed != r.observed() || l.lost != r.lost() ||
      l.covariates != r.covariates() || l.covariate_stride != static_cast<std::size_t>(r.nicovs()) ||
      r.extent() < l.nhist)
    return nullptr;
  return &l;
}

}  // namespace compact_data
