// The expected frequencies of the residual file, walked over the table of
// data types: every data type that scales a history's probability by the
// tally of its cohort must read the tally its design keeps (per occasion,
// or per primary period), so each expected frequency equals the probability
// times the number of animals of that cohort counted here from the records.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/resid.h"
#include "model/data_module.h"
#include "support/capture.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using datatypes::ResidBase;

bool captured(char c) { return c != '.' && c != '0'; }

// Every history over the codes on the occasions.
std::vector<std::string> all_histories(const std::string& codes, int occasions) {
  std::vector<std::string> all{""};
  for (int j = 0; j < occasions; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  return all;
}

// The expected frequencies of the rows of a residual file, by group.
std::vector<std::vector<double>> expected_columns(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) fields.push_back(f);
    std::vector<double> e;
    for (std::size_t k = 2; k < fields.size(); k += 2) e.push_back(std::stod(fields[k]));
    rows.push_back(e);
  }
  return rows;
}

class ResidualBases : public vorl_test::CaptureTest {};

// Four occasions in two primary periods of two (where the design has
// periods); two groups; every history over the data type's codes that has
// a cohort, with frequencies 1 to 3 in group 1 and 0 or 1 in group 2.
TEST_F(ResidualBases, ExpectedFrequenciesScaleByTheTallyOfTheCohort) {
  constexpr int occasions = 4, groups = 2;
  const std::vector<float> intervals = {0.0f, 1.0f, 0.0f, 1.0f};
  int walked = 0, by_period = 0;
  for (int t = 1; t <= datatypes::count; ++t) {
    const datatypes::DataType& row = datatypes::of(t);
    const ResidBase rule = row.resid_base;
    if (rule != ResidBase::first_encounter && rule != ResidBase::first_sampled && rule != ResidBase::primary_period)
      continue;
    // The event codes and the Barker layouts (whose lower-case codes stand
    // for states) need codes of their own; their tallies are kept per
    // occasion as read, which the other per-occasion types show.
    using datatypes::StrataCompletion;
    if (row.strata_completion == StrataCompletion::events ||
        row.strata_completion == StrataCompletion::barker_states ||
        row.strata_completion == StrataCompletion::barker_uncertain_states)
      continue;
    SCOPED_TRACE("data type " + std::to_string(t));
    const bool per_period = datatypes::per_period(row.tallies);
    ASSERT_TRUE(per_period || row.tallies == datatypes::Tallies::as_read) << "a tally this test does not count";
    ++walked;
    if (per_period) ++by_period;

    data_set.dattyp = t;
    data_set.noccas = occasions;
    data_set.ngrps = groups;
    data_set.nicovs = 0;
    data_set.liveeh = row.liveeh;
    data_set.nevents = 0;
    std::string codes;
    if (row.live_codes != datatypes::LiveCodes::any) {
      data_set.nstrta = 2;
      data_set.strata = std::string(input::strata_length, ' ');
      xmatrx_set_strata(data_set, "AB");
      codes = row.strata_completion == StrataCompletion::unknown_state ? "ABu0." : "AB0.";
    } else {
      data_set.nstrta = 1;
      codes = std::string(row.codes.empty() ? std::string_view("10") : row.codes);
      if (codes.find('.') == std::string::npos) codes += '.';
      data_set.strata = codes;
      data_set.strata.resize(input::strata_length, ' ');
    }
    const std::string strata(sm::trim_right(data_set.strata));
    data_set.timint.deallocate();
    data_set.timint.allocate(occasions);
    for (int j = 1; j <= occasions; ++j) data_set.timint(j) = row.primary_periods ? intervals[j - 1] : 1.0f;
    xmatrx_primary_periods(data_set);
    auto period = [&](int j) { return row.primary_periods ? (j + 1) / 2 : j; };

    // The cohort of a history: the occasion it is counted from, 0 when none.
    auto cohort_occasion = [&](const std::string& h) {
      for (int j = 1; j <= occasions; ++j) {
        const char c = h[static_cast<std::size_t>(j - 1)];
        if (rule == ResidBase::first_sampled ? c != '.' : captured(c)) return j;
      }
      return 0;
    };
    std::vector<std::string> histories;
    for (const std::string& h : all_histories(codes, occasions))
      if (cohort_occasion(h) > 0) histories.push_back(h);
    const int n = static_cast<int>(histories.size());
    data_set.nhist = n;
    data_set.encounters.deallocate();
    data_set.encounters.shape(occasions, groups, 0);
    auto freq = [](int i, int g) { return g == 1 ? static_cast<float>(1 + i % 3) : static_cast<float>(i % 2); };
    for (int i = 1; i <= n; ++i) {
      std::vector<float> observed(static_cast<std::size_t>(groups));
      std::vector<Cell2> cells(static_cast<std::size_t>(occasions));
      for (int g = 1; g <= groups; ++g) observed[static_cast<std::size_t>(g - 1)] = freq(i, g);
      for (int j = 1; j <= occasions; ++j) cells[static_cast<std::size_t>(j - 1)] = Cell2{histories[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)], '0'};
      data_set.encounters.add(cells, observed, {}, {});
    }
    // The tallies as the data reader keeps them: the designs with periods
    // re-tally after reading; the others keep each animal's first release,
    // by occasion and code, as the records are read.
    const int places = static_cast<int>(strata.size());
    data_set.u.deallocate();
    data_set.ul.deallocate();
    data_set.u.allocate(occasions, groups, places);
    data_set.ul.allocate(occasions, groups, places);
    if (per_period) {
      xmatrx_tallies(listing, data_set, false);
    } else {
      for (int i = 1; i <= n; ++i) {
        const int f = input::first1(data_set, data_set.encounters(i).enc_hist.span());
        const int s = static_cast<int>(strata.find(histories[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(f - 1)])) + 1;
        for (int g = 1; g <= groups; ++g) data_set.u(f, g, s) += freq(i, g);
      }
    }

    // The animals of a record's cohort, counted here: the records that are
    // released first at the same occasion with the same code; with tallies
    // per period, those caught in the same period whose first capture in it
    // has the same code (any sampled occasion of it for sites).
    auto first_in = [&](const std::string& h, int p) -> char {
      for (int j = 1; j <= occasions; ++j) {
        const char c = h[static_cast<std::size_t>(j - 1)];
        if (period(j) != p) continue;
        if (rule == ResidBase::first_sampled ? c != '.' : captured(c)) return c;
      }
      return 0;
    };
    auto animals = [&](int i, int g) {
      const std::string& h = histories[static_cast<std::size_t>(i - 1)];
      const int f = cohort_occasion(h);
      double count = 0;
      for (int k = 1; k <= n; ++k) {
        const std::string& other = histories[static_cast<std::size_t>(k - 1)];
        bool same = false;
        if (!per_period) {
          same = cohort_occasion(other) == f && other[static_cast<std::size_t>(f - 1)] == h[static_cast<std::size_t>(f - 1)];
        } else if (rule == ResidBase::first_sampled) {
          same = first_in(other, period(f)) != 0;  // the sites surveyed in the period
        } else {
          same = first_in(other, period(f)) == h[static_cast<std::size_t>(f - 1)];
        }
        if (same) count += freq(k, g);
      }
      return count;
    };

    FArray<double, 3> cellpr(2, groups, n);
    auto probability = [](int i, int g) { return 1.0 / (i + 1) / g; };
    for (int i = 1; i <= n; ++i)
      for (int g = 1; g <= groups; ++g) {
        cellpr(1, g, i) = probability(i, g);
        cellpr(2, g, i) = 0.0;
      }
    const std::string path = dir_ + "/type" + std::to_string(t) + ".res";
    ASSERT_TRUE(listing.sysres.open_write(path));
    double chisq = 0, sumoe = 0;
    resid(listing, data_set, cellpr, chisq, sumoe);
    listing.sysres.close();

    const auto rows = expected_columns(path);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    int mismatches = 0;
    for (int i = 1; i <= n && mismatches < 5; ++i) {
      ASSERT_EQ(rows[static_cast<std::size_t>(i - 1)].size(), static_cast<std::size_t>(groups));
      for (int g = 1; g <= groups; ++g) {
        const double cohort = animals(i, g), want = cohort * probability(i, g);
        // Every record belongs to the cohort it is scaled by.
        EXPECT_GE(cohort, freq(i, g));
        const double got = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(g - 1)];
        // Written with 8 significant digits.
        if (std::fabs(got - want) > 1e-7 * want) {
          ++mismatches;
          ADD_FAILURE() << "history " << histories[static_cast<std::size_t>(i - 1)] << " group " << g << ": expected "
                        << got << ", the cohort's " << cohort << " animals give " << want;
        }
      }
    }
  }
  // The walk reached designs of both kinds of tallies.
  EXPECT_GE(walked, 2);
  EXPECT_GE(by_period, 1);
}

}  // namespace
