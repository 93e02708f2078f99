// The state-chain kernel's steps agree with a matrix product written here,
// and its side-by-side step of several rows gives advance's numbers to the
// bit, whatever the number of rows and states.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "likelihood/state_chain.h"
#include "support/test_kit.h"

namespace {

using state_chain::Chain;

// Fills the chain's transition and rows with draws of the generator (rows
// that need not sum to one: the step is linear and must not care).
void fill(Chain& chain, int n, int rows, vorl_test::SplitMix64& draw) {
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) chain.transition(a, b) = draw();
  for (int r = 0; r < rows; ++r)
    for (int s = 0; s < n; ++s) chain.row(r)[s] = draw();
}

TEST(StateChain, AdvanceIsTheRowTimesTheTransitionTimesTheObservation) {
  vorl_test::SplitMix64 draw{7};
  const int n = 4;
  Chain chain;
  chain.start(n);
  fill(chain, n, 1, draw);
  std::vector<double> t(n * n), v(chain.row(), chain.row() + n), d(n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) t[a * n + b] = chain.transition(a + 1, b + 1);
  for (double& x : d) x = draw();
  chain.advance(0, d.data());
  for (int b = 0; b < n; ++b) {
    long double expected = 0;
    for (int a = 0; a < n; ++a) expected += static_cast<long double>(v[a]) * t[a * n + b];
    expected *= d[b];
    EXPECT_NEAR(chain.row()[b], static_cast<double>(expected), 1e-15) << "state " << b + 1;
  }
}

TEST(StateChain, RowsSteppedSideBySideMatchAdvanceBitForBit) {
  struct Case {
    int states, rows, first, count;
  };
  const Case cases[] = {{1, 1, 0, 1}, {3, 3, 0, 3}, {3, 3, 0, 2}, {5, 3, 1, 2},
                        {6, 7, 0, 7}, {9, 4, 0, 4}, {13, 5, 2, 3}, {2, 6, 1, 5}};
  for (const Case& c : cases) {
    vorl_test::SplitMix64 draw{static_cast<std::uint64_t>(100 * c.states + c.rows)};
    Chain by_rows, one_by_one;
    by_rows.start(c.states, c.rows);
    one_by_one.start(c.states, c.rows);
    fill(by_rows, c.states, c.rows, draw);
    vorl_test::SplitMix64 again{static_cast<std::uint64_t>(100 * c.states + c.rows)};
    fill(one_by_one, c.states, c.rows, again);
    // Two steps, so the second reads what the first wrote.
    for (int step = 0; step < 2; ++step) {
      by_rows.advance_rows(c.first, c.count);
      for (int r = c.first; r < c.first + c.count; ++r) one_by_one.advance(r);
    }
    for (int r = 0; r < c.rows; ++r)
      EXPECT_EQ(0, std::memcmp(by_rows.row(r), one_by_one.row(r), sizeof(double) * c.states))
          << c.states << " states, rows " << c.first << ".." << c.first + c.count - 1 << ", row " << r;
  }
}

}  // namespace
