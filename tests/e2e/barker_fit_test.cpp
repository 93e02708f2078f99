// The multi-state Barker and hidden-Markov designs fitted end to end: small
// studies simulated here from each design's story, fitted by the vorl
// program, whose -2logL must be the maximum of the path-sum likelihood of
// barker_oracle.h found by a search of our own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "estimate/live_study.h"
#include "likelihood/barker_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace bo = barker_oracle;
using vorl_test::near;

namespace {

using vorl_test::expit;
using vorl_test::logit;

using Counts = vorl_test::CountsWithLosses;

// The share of the animals captured after their release that are removed.
constexpr double removed = 0.05;

// The -2logL of the fits (vorl_test::fitted_dot): the listing prints it to 4
// decimals here, so the maxima below are compared within 1e-4, twice the
// rounding of the last digit.
using vorl_test::fitted_dot;

// -2 ln L of the data under a model of the oracle.
template <class Model>
double minus_two_loglike(const Model& m, const Counts& counts) {
  // Each distinct history is weighed by its animals, with the loss flag as part of the key. A
  // history the model gives probability 0 makes the result infinite, so such a point cannot win
  // the minimum.
  double s = 0;
  for (const auto& [key, n] : counts) s += n * std::log(m.probability(key.first, key.second));
  return -2 * s;
}

// ---- the Barker multi-state design (176) ------------------------------------------------

// The reals of the fitted model, in its order: S, Psi(A to B), Psi(B to A),
// p, R, R', r, Delta, rho, rho', b, pi(A).
const std::vector<double> barker_truth = {0.8, 0.3, 0.2, 0.5, 0.3, 0.25, 0.2, 0.8, 0.7, 0.6, 0.85, 0.6};

// The constant model of those reals in the oracle's terms.
bo::Cell barker_cells(const std::vector<double>& v) {
  // The reals are captured by copy because the callers pass a vector local to one evaluation,
  // while the oracle keeps the function. The unnamed last two arguments are ignored, which makes
  // the model constant. A nullopt marks a cell that has no real of its own, such as staying in a
  // state or pi(B).
  return [v](int slot, int a, int b, int, int) -> std::optional<double> {
    switch (slot) {
      case 1: return v[0];
      case 2:
        if (a == 1 && b == 2) return v[1];
        if (a == 2 && b == 1) return v[2];
        return std::nullopt;
      case 3: return v[3];
      case 4: return v[4];
      case 5: return v[5];
      case 6: return v[6];
      case 7: return v[7];
      case 8: return v[8];
      case 9: return v[9];
      case 10: return v[10];
      case 11:
        if (a == 1 && b == 1) return v[11];
        return std::nullopt;
    }
    return std::nullopt;
  };
}

// Animals released at occasions 1..T (alive in A with probability pi(A)),
// their state recorded at release with probability Delta, then the story of
// the design, interval by interval.
Counts simulate_barker(const std::vector<double>& v, int T, int per_occasion, std::uint64_t seed) {
  vorl_test::Xorshift64 d{seed};  // the same draws on every machine
  const double S = v[0], pAB = v[1], pBA = v[2], p = v[3], R = v[4], Rp = v[5], r = v[6], Delta = v[7],
               rho = v[8], rhop = v[9], b = v[10], piA = v[11];
  // The two strings run in the same order, so the state index, 0 for A and 1 for B, picks the live
  // letter from one and the dead letter from the other.
  const std::string code = "AB", dead = "ab";
  Counts counts;
  // The last occasion has releases too, since the interval after it can still give a resighting or
  // a recovery.
  for (int f = 1; f <= T; ++f)
    for (int a = 0; a < per_occasion; ++a) {
      // Two characters an occasion: index 2j-2 holds the capture at occasion j and index 2j-1 what
      // is reported in the interval after it. With T = 4, occasion 2 has indices 2 and 3.
      std::string h(static_cast<std::size_t>(2 * T), '0');
      bool lost = false;
      int l = d.chance(piA) ? 0 : 1;
      h[static_cast<std::size_t>(2 * f - 2)] = d.chance(Delta) ? code[static_cast<std::size_t>(l)] : 'U';
      for (int j = f; j <= T; ++j) {
        char& second = h[static_cast<std::size_t>(2 * j - 1)];
        if (d.chance(S)) {
          int k = l;
          // There is no capture after occasion T, so the last interval has no move. The test on j
          // comes first, so no draw is spent there; changing the order of the draws changes the
          // whole simulated study.
          if (j < T && d.chance(l == 0 ? pAB : pBA)) k = 1 - l;
          // A resighting records the state at the start of the interval, so it must use `l` before
          // the move is taken over on the next line.
          if (d.chance(R)) second = d.chance(rho) ? code[static_cast<std::size_t>(l)] : 'U';
          l = k;
          if (j < T && d.chance(p)) {
            // Index 2j is the first character of occasion j+1, and the animal is recorded in the
            // state it moved to.
            h[static_cast<std::size_t>(2 * j)] = d.chance(Delta) ? code[static_cast<std::size_t>(k)] : 'U';
            // A removed animal has no later story, so the rest of its history stays 0. One
            // released in A at occasion 1, not resighted, then caught in B at occasion 2 and
            // removed, gives "A0B00000" with the loss flag set.
            if (d.chance(removed)) {
              lost = true;
              break;
            }
          }
        } else {
          // One character holds either report, so a resighting before death is drawn only if the
          // animal was not recovered: its chance is (1 - r) R'. With r = 0.2 and R' = 0.25 that is
          // 0.2 of the deaths.
          if (d.chance(r))
            second = d.chance(b) ? dead[static_cast<std::size_t>(l)] : 'u';
          else if (d.chance(Rp))
            second = d.chance(rhop) ? code[static_cast<std::size_t>(l)] : 'U';
          break;
        }
      }
      // The same history with and without a loss makes two entries, as their probabilities differ.
      ++counts[{h, lost}];
    }
  return counts;
}

TEST(BarkerFits, MultistateBarkerFitsToTheMaximumOfThePathSums) {
  const int T = 4;
  // 150 animals at each of 4 occasions, 600 in all, from a fixed seed.
  const Counts counts = simulate_barker(barker_truth, T, 150, 176);
  std::string model =
      "proc estimate link=logit;\n model={dot};\n";
  // Adds one constant PIM to the model. Giving the same real to both states, as the loop below
  // does, is what makes them share a parameter.
  auto pim = [&](const std::string& name, const std::string& where, int size, int real) {
    model += " group=1 " + name + " " + where + " rows=" + std::to_string(size) + " cols=" + std::to_string(size) +
             " triang constant=" + std::to_string(real) + ";\n";
  };
  for (const char* s : {"A:", "B:"}) {
    // S and the report parameters have T rows because an interval follows the last occasion too; p
    // and Delta have T-1, for the recaptures at occasions 2 to T.
    pim("S", s, T, 1);
    pim("p", s, T - 1, 4);
    pim("R", s, T, 5);
    pim("R'", s, T, 6);
    pim("r", s, T, 7);
    pim("Delta", s, T - 1, 8);
    pim("rho", s, T, 9);
    pim("rho'", s, T, 10);
    pim("b", s, T, 11);
  }
  pim("Psi", "A to B", T - 1, 2);
  pim("Psi", "B to A", T - 1, 3);
  // A single row with a column for each occasion, since animals are released at all T of them.
  model += " group=1 pi A: rows=1 cols=" + std::to_string(T) + " square constant=12;\n";
  // The identity matrix gives each real a beta of its own on the logit scale, so the program and
  // the search below maximise over the same twelve free parameters.
  model += " design matrix constraints=12 covariates=12 identity;\n";
  const std::string input = "proc chmatrix occasions=" + std::to_string(T) + " groups=1 hist=" +
                            std::to_string(vorl_test::distinct_histories(counts)) +
                            " strata=2 etype=msbarker;\n strata A B;\n" +
                            vorl_test::records_with_losses(counts) + model + "proc stop;\n";
  const double program = fitted_dot("barker_176", input);

  // The position of a code in the string, counted from 1, is the number the cell function
  // receives: A is 1 and B is 2. The cells are left empty and must be set before a probability is
  // asked for, which `nll` does at each evaluation.
  bo::Barker oracle{false, 2, T, 0, 0, 0, "ABUabu0.", {}};
  // The search moves freely over logits, and expit brings each value back between 0 and 1, so it
  // needs no bounds.
  auto nll = [&](const std::vector<double>& x) {
    std::vector<double> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) v[i] = expit(x[i]);
    oracle.cell = barker_cells(v);
    return minus_two_loglike(oracle, counts);
  };
  // The search starts from the values behind the simulation, which should lie near the maximum.
  std::vector<double> x;
  for (double t : barker_truth) x.push_back(logit(t));
  const double best = bo::minimise(nll, x);
  EXPECT_TRUE(near(program, best, 0.0, 1e-4)) << "the oracle's maximum at " << best;
}

// ---- the Barker multi-state design with state uncertainty (179) ----------------------------

// The same reals, the record probabilities now those of the events: Delta of
// the capture event "1", rho and rho' of the resighting event "2", b of the
// recovery event "3", and pi(A) the share of A among animals first captured
// with event "1".
bo::Cell uncertain_cells(const std::vector<double>& v) {
  // Slots 7 to 10 are keyed by event, whose number is its place in the oracle's codes "ABab1230.":
  // "1" is 5, "2" is 6 and "3" is 7. Only the event's share is given; the state letters get
  // nullopt. In slot 11 the event is the second index, so a = 1 with b = 5 is pi(A) given event
  // "1".
  return [v](int slot, int a, int b, int, int) -> std::optional<double> {
    switch (slot) {
      case 1: return v[0];
      case 2:
        if (a == 1 && b == 2) return v[1];
        if (a == 2 && b == 1) return v[2];
        return std::nullopt;
      case 3: return v[3];
      case 4: return v[4];
      case 5: return v[5];
      case 6: return v[6];
      case 7: return a == 5 ? std::optional<double>(v[7]) : std::nullopt;
      case 8: return a == 6 ? std::optional<double>(v[8]) : std::nullopt;
      case 9: return a == 6 ? std::optional<double>(v[9]) : std::nullopt;
      case 10: return a == 7 ? std::optional<double>(v[10]) : std::nullopt;
      case 11: return a == 1 && b == 5 ? std::optional<double>(v[11]) : std::nullopt;
    }
    return std::nullopt;
  };
}

// The order of the draws is that of simulate_barker, but a record probability now has the opposite
// sense: success writes the event code, which hides the state, and failure writes the true letter.
Counts simulate_uncertain(const std::vector<double>& v, int T, int per_occasion, std::uint64_t seed) {
  vorl_test::Xorshift64 d{seed};
  const double S = v[0], pAB = v[1], pBA = v[2], p = v[3], R = v[4], Rp = v[5], r = v[6], delta = v[7],
               rho = v[8], rhop = v[9], b = v[10], piA = v[11];
  const std::string code = "AB", dead = "ab";
  Counts counts;
  for (int f = 1; f <= T; ++f)
    for (int a = 0; a < per_occasion; ++a) {
      std::string h(static_cast<std::size_t>(2 * T), '0');
      bool lost = false;
      int l = d.chance(piA) ? 0 : 1;
      // With delta = 0.3, three releases in ten are expected to show "1" instead of A or B.
      h[static_cast<std::size_t>(2 * f - 2)] = d.chance(delta) ? '1' : code[static_cast<std::size_t>(l)];
      for (int j = f; j <= T; ++j) {
        char& second = h[static_cast<std::size_t>(2 * j - 1)];
        if (d.chance(S)) {
          int k = l;
          if (j < T && d.chance(l == 0 ? pAB : pBA)) k = 1 - l;
          if (d.chance(R)) second = d.chance(rho) ? '2' : code[static_cast<std::size_t>(l)];
          l = k;
          if (j < T && d.chance(p)) {
            h[static_cast<std::size_t>(2 * j)] = d.chance(delta) ? '1' : code[static_cast<std::size_t>(k)];
            if (d.chance(removed)) {
              lost = true;
              break;
            }
          }
        } else {
          // A death gives "3" or a lower-case letter when recovered, otherwise possibly "2" or a
          // capital for a resighting before it. The branch ends the history either way.
          if (d.chance(r))
            second = d.chance(b) ? '3' : dead[static_cast<std::size_t>(l)];
          else if (d.chance(Rp))
            second = d.chance(rhop) ? '2' : code[static_cast<std::size_t>(l)];
          break;
        }
      }
      ++counts[{h, lost}];
    }
  return counts;
}

TEST(BarkerFits, BarkerWithStateUncertaintyFitsToTheMaximumOfThePathSums) {
  const int T = 4;
  const std::vector<double> truth = {0.8, 0.3, 0.2, 0.5, 0.3, 0.25, 0.2, 0.3, 0.35, 0.4, 0.25, 0.6};
  const Counts counts = simulate_uncertain(truth, T, 150, 179);
  std::string model = "proc estimate link=logit;\n model={dot};\n";
  // Rows, columns and shape are separate here because pi is a single square row while the others
  // are triangular.
  auto pim = [&](const std::string& name, const std::string& where, int rows, int cols, const char* shape, int real) {
    model += " group=1 " + name + " " + where + " rows=" + std::to_string(rows) + " cols=" + std::to_string(cols) + " " +
             shape + " constant=" + std::to_string(real) + ";\n";
  };
  for (const char* s : {"A", "B"}) {
    const std::string st = std::string(s) + ":";
    pim("S", st, T, T, "triang", 1);
    pim("p", st, T - 1, T - 1, "triang", 4);
    pim("R", st, T, T, "triang", 5);
    pim("R'", st, T, T, "triang", 6);
    pim("r", st, T, T, "triang", 7);
    // The record parameters are named by event and state, as in "1|A", where the others take the
    // state alone. One real serves both states.
    pim("Delta", std::string("1|") + s, T - 1, T - 1, "triang", 8);
    pim("rho", std::string("2|") + s, T, T, "triang", 9);
    pim("rho'", std::string("2|") + s, T, T, "triang", 10);
    pim("b", std::string("3|") + s, T, T, "triang", 11);
  }
  pim("Psi", "A to B", T - 1, T - 1, "triang", 2);
  pim("Psi", "B to A", T - 1, T - 1, "triang", 3);
  pim("pi", "A|1", 1, T, "square", 12);
  model += " design matrix constraints=12 covariates=12 identity;\n";
  // The three events divide into one for captures, one for resightings and one for recoveries,
  // named 1, 2 and 3 after the states in the STRATA statement.
  const std::string input = "proc chmatrix occasions=" + std::to_string(T) + " groups=1 hist=" +
                            std::to_string(vorl_test::distinct_histories(counts)) +
                            " strata=2 etype=msuncbarker events=3 eventsp=1 eventsbr=1 eventslr=1;\n strata A B 1 2 3;\n" +
                            vorl_test::records_with_losses(counts) + model + "proc stop;\n";
  std::string one, eight;
  const double program = fitted_dot("barker_179", input, &one);
  // The same fit from eight threads: the same listing, to the bit.
  const auto dir = vorl_test::fresh_dir("barker_179_threads");
  vorl_test::write_file(dir + "/job.inp", input);
  // The listing is read only if the run succeeded; otherwise the test stops here.
  ASSERT_EQ(vorl_test::run_vorl({"nocolor", "threads=8", "i=job.inp", "o=job.lst"}, dir).status, 0);
  eight = vorl_test::read_file(dir + "/job.lst");
  EXPECT_EQ(vorl_test::mask_listing(eight), vorl_test::mask_listing(one));

  // The three ones are the numbers of events of each kind, and the codes keep the order that
  // uncertain_cells counts on.
  bo::Barker oracle{true, 2, T, 1, 1, 1, "ABab1230.", {}};
  auto nll = [&](const std::vector<double>& x) {
    std::vector<double> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) v[i] = expit(x[i]);
    oracle.cell = uncertain_cells(v);
    return minus_two_loglike(oracle, counts);
  };
  std::vector<double> x;
  for (double t : truth) x.push_back(logit(t));
  const double best = bo::minimise(nll, x);
  EXPECT_TRUE(near(program, best, 0.0, 1e-4)) << "the oracle's maximum at " << best;
}

// ---- the hidden-Markov design (178) --------------------------------------------------------

TEST(BarkerFits, HiddenMarkovFitsToTheMaximumOfThePathSums) {
  const int T = 5;
  // These lengths are written out again in the TIME INTERVALS statement and in the oracle, and the
  // three must agree.
  const std::vector<float> interval = {1, 2, 1, 1.5f};
  // S(A), S(B), p, Psi(A to B), Psi(B to A), pi(A | event), the event's share of each record.
  const std::vector<double> truth = {0.8, 0.65, 0.55, 0.25, 0.3, 0.6, 0.3};
  vorl_test::Xorshift64 d{178};
  Counts counts;
  // Releases stop at occasion T-1: with one character an occasion, an animal released at the last
  // one could show nothing more. That makes 4 times 200 animals.
  for (int f = 1; f < T; ++f)
    for (int a = 0; a < 200; ++a) {
      std::string h(static_cast<std::size_t>(T), '0');
      bool lost = false;
      int l = d.chance(truth[5]) ? 0 : 1;
      h[static_cast<std::size_t>(f - 1)] = d.chance(truth[6]) ? '1' : "AB"[l];
      for (int j = f; j < T; ++j) {
        // Survival is per unit of time, so it is raised to the interval's length: in A over the
        // interval of 2 it is 0.8 squared, 0.64. It uses the state before the move.
        if (!d.chance(std::pow(truth[static_cast<std::size_t>(l)], interval[static_cast<std::size_t>(j - 1)]))) break;
        // One move at most in an interval, whatever its length; entry 3 is A to B and entry 4 is B
        // to A.
        if (d.chance(truth[static_cast<std::size_t>(3 + l)])) l = 1 - l;
        if (d.chance(truth[2])) {
          // Index j is occasion j+1, the end of the interval just survived.
          h[static_cast<std::size_t>(j)] = d.chance(truth[6]) ? '1' : "AB"[l];
          if (d.chance(removed)) {
            lost = true;
            break;
          }
        }
      }
      ++counts[{h, lost}];
    }
  // p and Delta have one real for both states, S has one for each, which gives seven reals in the
  // order of `truth`.
  const std::string input =
      "proc chmatrix occasions=5 groups=1 hist=" + std::to_string(vorl_test::distinct_histories(counts)) +
      " strata=2 events=1 etype=hidmarkov;\n strata A B 1;\n time intervals 1 2 1 1.5;\n" +
      vorl_test::records_with_losses(counts) +
      "proc estimate link=logit;\n model={dot};\n"
      " group=1 S A: rows=4 cols=4 triang constant=1;\n group=1 S B: rows=4 cols=4 triang constant=2;\n"
      " group=1 p A: rows=4 cols=4 triang constant=3;\n group=1 p B: rows=4 cols=4 triang constant=3;\n"
      " group=1 Psi A to B rows=4 cols=4 triang constant=4;\n group=1 Psi B to A rows=4 cols=4 triang constant=5;\n"
      " group=1 pi A|1 rows=1 cols=5 square constant=6;\n"
      " group=1 Delta 1|A rows=4 cols=4 triang constant=7;\n group=1 Delta 1|B rows=4 cols=4 triang constant=7;\n"
      " design matrix constraints=7 covariates=7 identity;\nproc stop;\n";
  const double program = fitted_dot("hidden_markov_178", input);

  bo::HiddenMarkov oracle{2, T, 1, "AB10.", {1, 2, 1, 1.5}, {}};
  auto nll = [&](const std::vector<double>& x) {
    std::vector<double> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) v[i] = expit(x[i]);
    // In the codes "AB10." the event "1" is third, hence a == 3 for its share. Survival is picked
    // by state, v[0] for A and v[1] for B; the interval lengths are held by the oracle, so these
    // values stay per unit of time.
    oracle.cell = [v](int slot, int a, int b, int, int) -> std::optional<double> {
      switch (slot) {
        case 1: return v[static_cast<std::size_t>(a - 1)];
        case 2: return v[2];
        case 3:
          if (a != b) return v[a == 1 ? 3u : 4u];
          return std::nullopt;
        case 4: return a == 1 ? std::optional<double>(v[5]) : std::nullopt;
        case 5: return a == 3 ? std::optional<double>(v[6]) : std::nullopt;
      }
      return std::nullopt;
    };
    return minus_two_loglike(oracle, counts);
  };
  std::vector<double> x;
  for (double t : truth) x.push_back(logit(t));
  const double best = bo::minimise(nll, x);
  EXPECT_TRUE(near(program, best, 0.0, 1e-4)) << "the oracle's maximum at " << best;
}

// One state, always recorded: the hidden-Markov design fits the live
// recaptures exactly as the live-recapture design does.
TEST(BarkerFits, HiddenMarkovWithOneStateFitsAsLiveRecaptures) {
  const std::string records = vorl_test::history_records(live_study::histories);
  // The only state is named "1", so the live histories of 0 and 1 can be read unchanged, and no
  // events or Delta are needed.
  const std::string hidden =
      "proc chmatrix occasions=5 groups=1 hist=10 etype=hidmarkov;\n strata 1;\n" + records +
      "proc estimate link=logit;\n model={dot};\n group=1 S rows=4 cols=4 triang constant=1;\n"
      " group=1 p rows=4 cols=4 triang constant=2;\n design matrix constraints=2 covariates=2 identity;\nproc stop;\n";
  // The PIMs have the same shapes and constants as above, with Phi in place of S, so both models
  // have the same two parameters.
  const std::string live = live_study::data_section() +
                           "proc estimate link=logit;\n model={dot};\n group=1 Phi rows=4 cols=4 triang constant=1;\n"
                           " group=1 p rows=4 cols=4 triang constant=2;\n"
                           " design matrix constraints=2 covariates=2 identity;\nproc stop;\n";
  const double h = fitted_dot("hidden_markov_one_state", hidden), l = fitted_dot("live_as_hidden_markov", live);
  const live_study::Fit best = live_study::fit();
  // The first check holds the design to a maximum found without the program, the second to the
  // program's own live-recapture fit; the second alone would miss an error common to both designs.
  EXPECT_TRUE(near(h, live_study::minus_two_loglike(best.phi, best.p), 0.0, 1e-4));
  EXPECT_TRUE(near(h, l, 0.0, 1e-4));
}

}  // namespace
