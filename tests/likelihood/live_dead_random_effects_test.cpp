// Joint live-dead encounters and known fates with random effects, against
// enumeration over each animal's fate (alive in the study area, emigrated,
// dead and reported or not) and a quadrature of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/open_models_oracle.h"
#include "model/data_module.h"
#include "model/model.h"
#include "registry/data_type_routines.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace oo = open_oracle;

namespace {

// One cohort's S, p, r, F by column (1-based) and the interval lengths.
struct LiveDead {
  // Column c stands for interval c, from occasion c to c + 1, so p[c] is the recapture probability
  // at occasion c + 1. S and F are per unit of time and get raised to t[c], while p and r are used
  // as they are. Element 0 is unused.
  std::vector<double> S, p, r, F, t;
};

// The probability of the cells of a history (pairs of characters) from its
// release on, by enumeration over the animal's path: in the study area it
// may be recaptured at the next occasion; having left (for good) it may not;
// dying in an interval it is reported or not, and nothing follows.
double live_dead_paths(const std::vector<std::string>& h, const LiveDead& m) {
  // Occasions and columns count from 1 while h counts from 0, so occasion j is h[j - 1]. The
  // history needs at least one live capture, because the recursion starts from the first one.
  const int k = static_cast<int>(h.size());
  int f = 0;
  for (int j = 1; j <= k; ++j)
    if (h[static_cast<std::size_t>(j - 1)][0] == '1') {
      f = j;
      break;
    }
  // True if every cell after occasion j is "00", the only continuation open to an animal that died
  // in interval j.
  auto quiet_after = [&](int j) {
    for (int i = j + 1; i <= k; ++i)
      if (h[static_cast<std::size_t>(i - 1)] != "00") return false;
    return true;
  };
  // Probability of the dead character of cell j and of all later cells, given an animal alive at
  // occasion j. The live character of cell j has already been accounted for by the caller. For
  // {"00", "00", "10", "00"} it starts at j = 3 and sums death unreported in interval 3, survival
  // in the area but missed at 4, and survival after leaving; both surviving branches go on to j =
  // 4.
  std::function<double(int, bool)> rest = [&](int j, bool in_area) -> double {
    const std::size_t c = static_cast<std::size_t>(j);
    const double S = std::pow(m.S[c], m.t[c]);
    const bool recovered_here = h[c - 1][1] == '1';
    // Death in interval j. The reporting rate applies wherever the animal is, so in_area plays no
    // part here.
    double total = (1 - S) * (recovered_here ? m.r[c] : 1 - m.r[c]) * (quiet_after(j) ? 1.0 : 0.0);
    // A reported death rules out the surviving branches: {"11", "00", "00", "00"} ends here with
    // (1 - S) * r of interval 1.
    if (recovered_here) return total;
    // There is no occasion after k at which to be seen, so surviving the last interval adds S
    // alone. Returning here also means p and F of column k are never read.
    if (j == k) return total + S;
    // h[c] is the cell of occasion j + 1, because h counts from 0.
    const bool seen_next = h[c][0] == '1';
    const double F = std::pow(m.F[c], m.t[c]);
    if (in_area) total += S * F * (seen_next ? m.p[c] : 1 - m.p[c]) * rest(j + 1, true);
    // Only an unseen animal can be outside the area. One in the area leaves with probability 1 -
    // F; one already outside stays there with probability 1.
    if (!seen_next) total += S * (in_area ? 1 - F : 1.0) * rest(j + 1, false);
    return total;
  };
  return rest(f, true);
}

// Call study first, since it allocates the PIMs and empties parm, then matrix for each parameter,
// and nodes for the types with random effects, before asking prob for a history.
class LiveDeadRandomEffects : public vorl_test::CaptureTest {
 protected:
  std::vector<double> parm;
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // May be called more than once in a test to change the data type. The interval lengths are
  // released before being allocated again, and clearing parm makes the numbering of the reals
  // restart at 1, so results of the earlier type must be saved first.
  void study(int t, int k, const std::vector<float>& intervals) {
    data_set.dattyp = t;
    data_set.noccas = k;
    data_set.ngrps = 1;
    data_set.nstrta = 1;
    data_set.nprimy = 1;
    data_set.nmixtures = 1;
    data_set.liveeh = 0;
    data_set.timint.deallocate();
    data_set.timint.allocate(k);
    for (int j = 1; j <= k; ++j) data_set.timint(j) = intervals[static_cast<std::size_t>(j - 1)];
    xmatrx_parameter_names(listing, data_set, false);
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    parm.clear();
  }
  // Gives every cell a real of its own, numbered from 1 in the order of filling, so the number in
  // a cell is its place in parm plus one. A triangle starts row r at column r, as a cohort has no
  // intervals before its release. After a 1 by 1 matrix holding real 1, a 4 by 4 triangle takes
  // reals 2 to 11, with row 2 holding 6, 7 and 8 in columns 2 to 4.
  void matrix(int position, int rows, int cols, bool triangle, const std::function<double(int, int)>& value) {
    Pim& m = model_.pims(position, 1, 1, 1);
    m.shape = "SQUARE";
    m.nrows = rows;
    m.ncols = cols;
    m.pimrows.allocate(rows);
    for (int r = 1; r <= rows; ++r) {
      const int first = triangle ? r : 1;
      m.pimrows(r).col.allocate(Bounds(first, cols));
      for (int c = first; c <= cols; ++c) {
        parm.push_back(value(r, c));
        m.pimrows(r).col(c) = static_cast<int>(parm.size());
      }
    }
  }
  void nodes(int n) {
    data_set.ghqv.deallocate();
    data_set.ghqw.deallocate();
    data_set.nodes = n;
    xmatrx_gausquadpar(listing, data_set);
  }
  // Sets the arm of the current data type's routines on the model before calling its chprob, so a
  // test can switch types with study alone. The history is passed as number 1 of group 1.
  ChprobResult prob(const std::vector<std::string>& h, int lost = 0) {
    std::vector<Cell2> cells;
    for (const auto& c : h) cells.push_back(Cell2{c[0], c[1]});
    const registry::Routines& r = registry::of(data_set.dattyp);
    model_.routines.arm = r.arm;
    return r.chprob(ctx, cells, 1, 1, lost, parm.data());
  }
};

// Neighbouring rows and columns get different values, so reading the next cohort or interval by
// mistake changes the result. With the bases used here all values stay strictly between 0 and 1,
// as the logits need: 0.3 gives 0.20 at row 1, column 4.
double value_at(double base, int r, int c) { return base + 0.02 * r - 0.03 * c; }

TEST_F(LiveDeadRandomEffects, JointLiveDeadAgainstOwnQuadrature) {
  const int k = 4;
  const std::vector<float> t = {1.0f, 0.5f, 2.0f, 1.0f};
  study(138, k, t);
  nodes(10);
  const double sS = 0.4, sp = 0.7, sr = 0.5, sF = 0.3;
  auto S = [](int r, int c) { return value_at(0.75, r, c); };
  auto p = [](int r, int c) { return value_at(0.45, r, c); };
  auto rr = [](int r, int c) { return value_at(0.3, r, c); };
  auto F = [](int r, int c) { return value_at(0.85, r, c); };
  // Odd positions hold the standard deviations and the even position after each holds the matrix
  // it acts on: S, p, r, then F.
  matrix(1, 1, 1, false, [&](int, int) { return sS; });
  matrix(2, k, k, true, S);
  matrix(3, 1, 1, false, [&](int, int) { return sp; });
  // p and F have one column fewer than S and r, since no occasion follows interval k.
  matrix(4, k - 1, k - 1, true, p);
  matrix(5, 1, 1, false, [&](int, int) { return sr; });
  matrix(6, k, k, true, rr);
  matrix(7, 1, 1, false, [&](int, int) { return sF; });
  matrix(8, k - 1, k - 1, true, F);
  const std::vector<std::vector<std::string>> histories = {
      {"10", "10", "00", "00"}, {"11", "00", "00", "00"}, {"10", "00", "01", "00"}, {"00", "10", "10", "11"},
      {"10", "00", "00", "00"}, {"00", "10", "00", "01"}, {"10", "11", "00", "00"}, {"00", "00", "10", "00"}};
  for (const auto& h : histories) {
    // The release occasion is also the row of the cohort in the triangular matrices.
    int f = 0;
    for (int j = 1; j <= k && !f; ++j)
      if (h[static_cast<std::size_t>(j - 1)][0] == '1') f = j;
    // The four standard normal deviates e belong to S, p, r and F in that order. Each is shared by
    // all intervals of the animal, so the whole path probability has to be computed inside the
    // expectation.
    const double expected = oo::normal_expectation(4, 14, [&](const std::vector<double>& e) {
      LiveDead m{std::vector<double>(k + 1), std::vector<double>(k + 1), std::vector<double>(k + 1),
                 std::vector<double>(k + 1), std::vector<double>(k + 1)};
      for (int j = f; j <= k; ++j) {
        const std::size_t c = static_cast<std::size_t>(j);
        // The deviation is added on the logit scale to the unit-time survival; live_dead_paths
        // applies the interval length afterwards. With e[0] = 0, interval 3 of cohort 1 has 0.68
        // per unit and 0.68 squared = 0.4624 over its length of 2.
        m.S[c] = oo::expit(oo::logit(S(f, j)) + sS * e[0]);
        m.r[c] = oo::expit(oo::logit(rr(f, j)) + sr * e[2]);
        m.t[c] = t[c - 1];
        if (j < k) {
          m.p[c] = oo::expit(oo::logit(p(f, j)) + sp * e[1]);
          m.F[c] = oo::expit(oo::logit(F(f, j)) + sF * e[3]);
        }
      }
      return live_dead_paths(h, m);
    });
    std::string text;
    for (const auto& c : h) text += c + " ";
    // 10 nodes of the program against 14 of the test's.
    EXPECT_TRUE(vorl_test::near(prob(h).p, expected, 1e-7)) << text;
  }
  // Dead in the interval of release: lost on capture changes nothing.
  EXPECT_EQ(prob({"11", "00", "00", "00"}, 1).p, prob({"11", "00", "00", "00"}, 0).p);
}

TEST_F(LiveDeadRandomEffects, ZeroDeviationsAreThePlainModels) {
  const int k = 4;
  const std::vector<float> t = {1.0f, 0.5f, 2.0f, 1.0f};
  auto S = [](int r, int c) { return value_at(0.75, r, c); };
  auto p = [](int r, int c) { return value_at(0.45, r, c); };
  auto rr = [](int r, int c) { return value_at(0.3, r, c); };
  auto F = [](int r, int c) { return value_at(0.85, r, c); };
  const std::vector<std::vector<std::string>> histories = {
      {"10", "10", "00", "00"}, {"11", "00", "00", "00"}, {"10", "00", "01", "00"}, {"00", "10", "10", "11"},
      {"10", "00", "00", "00"}, {"00", "10", "00", "01"}, {"10", "12", "00", "00"}};
  // The joint live-dead model's own routine, with the same matrices.
  study(3, k, t);
  matrix(1, k, k, true, S);
  matrix(2, k - 1, k - 1, true, p);
  matrix(3, k, k, true, rr);
  matrix(4, k - 1, k - 1, true, F);
  // Filled history by history, lost 0 before lost 1; the comparison below walks it with a running
  // index and must keep that order.
  std::vector<double> plain;
  for (const auto& h : histories)
    for (int lost : {0, 1}) plain.push_back(prob(h, lost).p);
  study(138, k, t);
  nodes(12);
  matrix(1, 1, 1, false, [](int, int) { return 0.0; });
  matrix(2, k, k, true, S);
  matrix(3, 1, 1, false, [](int, int) { return 0.0; });
  matrix(4, k - 1, k - 1, true, p);
  matrix(5, 1, 1, false, [](int, int) { return 0.0; });
  matrix(6, k, k, true, rr);
  matrix(7, 1, 1, false, [](int, int) { return 0.0; });
  matrix(8, k - 1, k - 1, true, F);
  std::size_t i = 0;
  for (const auto& h : histories)
    for (int lost : {0, 1}) {
      EXPECT_TRUE(vorl_test::near(prob(h, lost).p, plain[i], 1e-13)) << h[0] << h[1] << h[2] << h[3] << " lost " << lost;
      ++i;
    }

  // Known fates: the plain model's routine against sigma 0.
  const std::vector<std::vector<std::string>> fates = {
      {"10", "10", "10", "10"}, {"10", "11", "00", "00"}, {"00", "10", "10", "11"}, {"10", "00", "10", "10"}};
  study(4, k, t);
  // A single row serves all cohorts, with survival 0.85, 0.80, 0.75 and 0.70.
  matrix(1, 1, k, false, [](int, int c) { return 0.9 - 0.05 * c; });
  std::vector<double> known;
  for (const auto& h : fates) known.push_back(prob(h).p);
  study(155, k, t);
  nodes(12);
  matrix(1, 1, 1, false, [](int, int) { return 0.0; });
  matrix(2, 1, k, false, [](int, int c) { return 0.9 - 0.05 * c; });
  for (std::size_t j = 0; j < fates.size(); ++j) {
    EXPECT_TRUE(vorl_test::near(prob(fates[j]).p, known[j], 1e-14)) << j;
    // lost on capture is not read.
    EXPECT_EQ(prob(fates[j], 1).p, prob(fates[j], 0).p);
  }
}

TEST_F(LiveDeadRandomEffects, KnownFateAgainstOwnQuadrature) {
  const int k = 4;
  const std::vector<float> t = {1.0f, 0.5f, 2.0f, 1.0f};
  study(155, k, t);
  nodes(20);
  const double sigma = 0.9;
  auto S = [](int c) { return 0.9 - 0.05 * c; };
  matrix(1, 1, 1, false, [&](int, int) { return sigma; });
  matrix(2, 1, k, false, [&](int, int c) { return S(c); });
  const std::vector<std::vector<std::string>> fates = {
      {"10", "10", "10", "10"}, {"10", "11", "00", "00"}, {"00", "10", "10", "11"}, {"10", "00", "10", "10"}};
  for (const auto& h : fates) {
    // One deviate is shared by all intervals, so the product over intervals is averaged, not each
    // factor separately.
    const double expected = oo::normal_expectation(1, 60, [&](const std::vector<double>& e) {
      // Monitored intervals from the first to the last live encounter.
      int f = 0, l = 0;
      for (int j = 1; j <= k; ++j)
        if (h[static_cast<std::size_t>(j - 1)][0] == '1') {
          if (!f) f = j;
          l = j;
        }
      double v = 1;
      for (int i = f; i <= l; ++i) {
        // An interval without a live encounter at its start is not monitored and contributes no
        // factor: {"10", "00", "10", "10"} gives s1 * s3 * s4.
        if (h[static_cast<std::size_t>(i - 1)][0] != '1') continue;
        const double s = std::pow(oo::expit(oo::logit(S(i)) + sigma * e[0]), t[static_cast<std::size_t>(i - 1)]);
        // {"10", "11", "00", "00"} gives s1 * (1 - s2). At e[0] = 0 that is 0.85 * (1 -
        // sqrt(0.80)), about 0.090.
        v *= h[static_cast<std::size_t>(i - 1)][1] == '1' ? 1 - s : s;
      }
      return v;
    });
    // 20 nodes of the program against 60 of the test's: a few parts in 10^9.
    EXPECT_TRUE(vorl_test::near(prob(h).p, expected, 1e-8)) << h[0] << h[1] << h[2] << h[3];
  }
}

// Every history of an animal released at occasion 1 (live recaptures, then
// at most one dead recovery and nothing after it), and every fate of an
// animal monitored from occasion 1 to 4 (surviving all, or dying in one
// interval): each set sums to one at every node, and so over the grid. The
// probabilities from 8 threads are those of 1, bit for bit.
TEST_F(LiveDeadRandomEffects, SumsToOneAndThreadsAgree) {
  const int k = 4;
  const std::vector<float> t = {1.0f, 0.5f, 2.0f, 1.0f};
  // Grown one occasion at a time. A history without a recovery branches four ways and one with a
  // recovery only gets "00", so the set grows from 2 to 5, 11 and finally 23 histories.
  std::vector<std::vector<std::string>> released{{"10"}, {"11"}};
  for (int j = 2; j <= k; ++j) {
    std::vector<std::vector<std::string>> next;
    for (const auto& h : released) {
      const bool dead = std::any_of(h.begin(), h.end(), [](const std::string& c) { return c[1] == '1'; });
      for (const char* c : {"00", "10", "01", "11"})
        if (!dead || std::string(c) == "00") {
          next.push_back(h);
          next.back().push_back(c);
        }
    }
    released.swap(next);
  }
  std::vector<std::vector<std::string>> fates{{"10", "10", "10", "10"}};
  // Death in interval j: "10" before it, "11" at it and "00" after. With the survivor's history
  // this makes five fates.
  for (int j = 1; j <= k; ++j) {
    std::vector<std::string> h(static_cast<std::size_t>(k), "00");
    for (int i = 1; i < j; ++i) h[static_cast<std::size_t>(i - 1)] = "10";
    h[static_cast<std::size_t>(j - 1)] = "11";
    fates.push_back(h);
  }
  struct Case {
    int type;
    const std::vector<std::vector<std::string>>* histories;
  };
  for (const Case& c : {Case{138, &released}, Case{155, &fates}}) {
    study(c.type, k, t);
    nodes(15);
    if (c.type == 138) {
      matrix(1, 1, 1, false, [](int, int) { return 0.6; });
      matrix(2, k, k, true, [](int r, int col) { return value_at(0.75, r, col); });
      matrix(3, 1, 1, false, [](int, int) { return 1.1; });
      matrix(4, k - 1, k - 1, true, [](int r, int col) { return value_at(0.45, r, col); });
      matrix(5, 1, 1, false, [](int, int) { return 0.8; });
      matrix(6, k, k, true, [](int r, int col) { return value_at(0.3, r, col); });
      matrix(7, 1, 1, false, [](int, int) { return 0.5; });
      matrix(8, k - 1, k - 1, true, [](int r, int col) { return value_at(0.85, r, col); });
    } else {
      matrix(1, 1, 1, false, [](int, int) { return 1.2; });
      matrix(2, 1, k, false, [](int, int col) { return 0.9 - 0.05 * col; });
    }
    std::vector<std::vector<Cell2>> cells;
    for (const auto& h : *c.histories) {
      cells.emplace_back();
      for (const auto& x : h) cells.back().push_back(Cell2{x[0], x[1]});
    }
    const registry::Routines& r = registry::of(c.type);
    // Set once before both loops, so the threads have no need to write it.
    model_.routines.arm = r.arm;
    const int n = static_cast<int>(cells.size());
    std::vector<double> serial(cells.size()), threaded(cells.size());
    double sum = 0.0;
    // These calls share the fixture's context, whereas each threaded call starts with a new one,
    // so the bitwise match also shows that nothing left by an earlier call affects a result.
    for (int i = 0; i < n; ++i) {
      serial[static_cast<std::size_t>(i)] =
          r.chprob(ctx, cells[static_cast<std::size_t>(i)], i + 1, 1, 0, parm.data()).p;
      sum += serial[static_cast<std::size_t>(i)];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << "data type " << c.type << ", " << n << " histories";
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
    for (int i = 0; i < n; ++i) {
      ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // each call its own: the threads share nothing
      threaded[static_cast<std::size_t>(i)] =
          r.chprob(ctx, cells[static_cast<std::size_t>(i)], i + 1, 1, 0, parm.data()).p;
    }
    // Comparing bytes is stricter than ==, which would accept 0.0 against -0.0.
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(std::memcmp(&serial[static_cast<std::size_t>(i)], &threaded[static_cast<std::size_t>(i)], sizeof(double)), 0)
          << "data type " << c.type << ", history " << i;
  }
}

}  // namespace
