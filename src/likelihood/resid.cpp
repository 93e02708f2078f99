// The residual file and the Pearson sums.
#include "likelihood/resid.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/fortran_format.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using datatypes::ResidBase;

// Position (from 1) of a history code among the stratum codes, 0 when it is
// not one.
int stratum_of(const input::DataSet& data, char code) {
  const auto pos = data.strata.find(code);
  return pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
}

// The primary period holding occasion o: a positive interval after an
// occasion closes its period.
int period_of(const input::DataSet& data, int o) {
  int p = 1;
  for (int t = 1; t < o && t <= data.timint.extent(1); ++t)
    if (data.timint(t) > 0.0f) ++p;
  return p;
}

// The cohort of record i: the occasion j it is counted from, the index t of
// its tally (the occasion, or its primary period where the design keeps its
// tallies per period) and the stratum k; j = t = 0 when the record has none.
void cohort_cell(const input::DataSet& data, ResidBase rule, int i, int& j, int& t, int& k) {
  const auto h = data.encounters(i).enc_hist.span();
  j = 0;
  t = 0;
  k = 0;
  switch (rule) {
    case ResidBase::none:
    case ResidBase::group_totals:
      return;
    case ResidBase::first:
      j = 1;
      k = 1;
      break;
    case ResidBase::first_encounter: {
      const int f = input::first1(data, h);
      if (f < 1) return;
      j = f;
      k = stratum_of(data, h[static_cast<std::size_t>(f - 1)][0]);
      // The lower-case release codes stand for the same states.
      if (datatypes::of(data.dattyp).release_codes == datatypes::ReleaseCodes::barker_uncertain && k > 2 * data.nstrta)
        k -= data.nstrta;
      break;
    }
    case ResidBase::first_sampled: {
      const int f = input::first01(data, h);
      j = f >= 1 ? f : 1;
      k = 1;
      break;
    }
    case ResidBase::primary_period: {
      const int f = input::first1(data, h);
      if (f < 1) return;
      j = f;
      t = period_of(data, f);
      k = stratum_of(data, h[static_cast<std::size_t>(f - 1)][0]);
      return;
    }
  }
  // A tally kept per primary period is read at the period of the occasion:
  // read at the occasion itself it would be another period's, or none.
  t = datatypes::per_period(datatypes::of(data.dattyp).tallies) ? period_of(data, j) : j;
}

// The tally of the cohort, 0 when (t, g, k) lies outside the tallies.
float tally(const input::DataSet& data, int t, int g, int k) {
  if (t < 1 || k < 1 || t > data.u.extent(1) || g > data.u.extent(2) || k > data.u.extent(3)) return 0.0f;
  return data.u(t, g, k);
}

}  // namespace

std::string resid_row_format(int noccas, int width, int groups) {
  return "(1x," + sm::adjustfmt(noccas) + "a" + sm::adjustfmt(width) + "," + sm::adjustfmt(groups) +
         "(a1,f10.1,a1,g15.8),a1)";
}

void resid(base::Listing& listing, const input::DataSet& data, const FArray<double, 3>& cellpr, double& chisq, double& sumoe) {
  chisq = 0.0;
  sumoe = 0.0;
  const datatypes::DataType& type = datatypes::of(data.dattyp);
  const int G = data.ngrps, width = 2 - data.liveeh;
  // One row per history: the format is parsed once.
  const ffmt::ParsedFormat row_format(resid_row_format(data.noccas, width, G));

  const bool covariates = data.nicovs != 0;
  const bool totals = !covariates && type.resid_base == ResidBase::group_totals;
  const ResidBase rule = covariates || totals ? ResidBase::none : type.resid_base;
  std::vector<double> sums;
  if (totals) {
    sums.assign(static_cast<std::size_t>(G), 0.0);
    for (int i = 1; i <= data.nhist; ++i)
      for (int g = 1; g <= G; ++g) sums[static_cast<std::size_t>(g - 1)] += data.encounters(i).observed(g);
  }
  // Histories first released on the last occasion estimate nothing in
  // these data types: their rows are written but not summed.
  const bool skip_last_releases = !covariates && !totals && type.resid_skips_last_releases;

  double total_observed = 0.0, total_expected = 0.0;
  std::vector<std::string> cells(static_cast<std::size_t>(data.noccas));
  std::vector<double> expected(static_cast<std::size_t>(G));
  std::vector<ffmt::Item> items;
  const std::string tab = "\t";
  for (int i = 1; i <= data.nhist; ++i) {
    const Encounter_data& rec = data.encounters(i);
    int j = 0, t = 0, k = 0;
    cohort_cell(data, rule, i, j, t, k);
    for (int g = 1; g <= G; ++g) {
      float base = 0.0f;
      if (covariates)
        base = std::max(rec.observed(g), 1.0f);  // each record is one animal
      else if (totals)
        base = static_cast<float>(sums[static_cast<std::size_t>(g - 1)]);
      else
        base = tally(data, t, g, k);
      expected[static_cast<std::size_t>(g - 1)] = static_cast<double>(base) * cellpr(1, g, i);
    }

    items.clear();
    for (int o = 1; o <= data.noccas; ++o) {
      const Cell2& c = rec.enc_hist(o);
      cells[static_cast<std::size_t>(o - 1)].assign(c.data(), static_cast<std::size_t>(width));
      items.emplace_back(cells[static_cast<std::size_t>(o - 1)]);
    }
    for (int g = 1; g <= G; ++g) {
      items.emplace_back(tab);
      items.emplace_back(rec.observed(g));
      items.emplace_back(tab);
      items.emplace_back(expected[static_cast<std::size_t>(g - 1)]);
    }
    items.emplace_back(tab);
    listing.sysres.write(ffmt::format_items(row_format, items));

    if (skip_last_releases && j == data.noccas) continue;
    for (int g = 1; g <= G; ++g) {
      const double o = rec.observed(g), e = expected[static_cast<std::size_t>(g - 1)];
      total_observed += o;
      total_expected += e;
      if (e > 0.0) {
        chisq += (o - e) * (o - e) / e;
        sumoe += o / e;
      }
    }
  }
  // Animals the model expects nowhere among the observed histories.
  chisq += std::max(0.0, total_observed - total_expected);
  listing.sysres.flush();
}
