// The history sum's passes over the records: the objective, its gradient and
// the variance matrix at many beta vectors at once equal, to the last bit,
// those of one evaluation at a time the general way, for any thread count;
// and what the passes rely on: the declaration of the reals a live-recapture
// history reads, and the compact layout of the data.
#include <gtest/gtest.h>
#include <omp.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/model_settings.h"
#include "estimate/estimate_procedure.h"
#include "estimate/varmat.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/compact_data.h"
#include "likelihood/func.h"
#include "likelihood/func_pass.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/model.h"
#include "registry/data_type_routines.h"
#include "support/capture.h"
#include "support/near.h"
#include "input/data_set.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// One simulated record: a live-recapture history of six occasions, its group
// (from 1), its frequency (negative: lost on capture at its last capture)
// and its covariate.
struct Animal {
  std::string history;
  int group;
  double n;
  double x;
};

constexpr int occasions = 6;
// Enough records for ten chunks, so that eight threads share the work.
constexpr int animals = 2400;

const std::vector<Animal>& simulated() {
  static const std::vector<Animal> all = [] {
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double frequencies[] = {1, 1, 1, 1, 1, 3, 2.5, -1, -2};
    std::vector<Animal> out;
    for (int a = 0; a < animals; ++a) {
      Animal an;
      an.history.assign(occasions, '0');
      const int f = static_cast<int>(u(rng) * occasions);  // releases on the last occasion too
      an.history[static_cast<std::size_t>(f)] = '1';
      for (int j = f + 1; j < occasions; ++j)
        if (u(rng) < 0.45) an.history[static_cast<std::size_t>(j)] = '1';
      an.group = 1 + a % 2;
      an.n = frequencies[static_cast<std::size_t>(u(rng) * 9)];
      an.x = std::round((u(rng) * 4.0 - 2.0) * 1000.0) / 1000.0;
      out.push_back(an);
    }
    return out;
  }();
  return all;
}

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string data_text(bool unequal_intervals) {
  std::string s = "proc chmatrix occasions=6 groups=2 hist=" + std::to_string(animals) +
                  " icovar=1 etype=live;\nicovariates x;\n";
  if (unequal_intervals) s += "time intervals 1 2 0.5 1 1.5;\n";
  for (const Animal& a : simulated())
    s += a.history + " " + (a.group == 1 ? number(a.n) + " 0 " : "0 " + number(a.n) + " ") + number(a.x) + ";\n";
  return s;
}

// Twelve reals: survival of group 1 by interval (1-5), capture of group 1
// (6), survival of group 2 (7), capture of group 2 by occasion (8-12).
const std::string pims =
    "group=1 Phi rows=5 cols=5 triang time=1;\ngroup=1 p rows=5 cols=5 triang constant=6;\n"
    "group=2 Phi rows=5 cols=5 triang constant=7;\ngroup=2 p rows=5 cols=5 triang time=8;\n";
// Six betas; survival of group 1 has an intercept, a covariate and a trend,
// capture of group 2 a covariate.
const std::string covariate_design =
    "design matrix constraints=12 covariates=6;\n"
    "1 x 0 0 0 0;\n1 x 0.5 0 0 0;\n1 x 1 0 0 0;\n1 x 1.5 0 0 0;\n1 x 2 0 0 0;\n0 0 0 1 0 0;\n1 0 0 0 1 0;\n"
    "0 0 0 1 0 x;\n0 0 0 1 0 x;\n0 0 0 1 0 x;\n0 0 0 1 0 x;\n0 0 0 1 0 x;\n";
const std::vector<double> covariate_betas = {0.4, 0.3, -0.2, 0.1, 0.5, -0.4};
// One multinomial set: capture of group 1 and of group 2 on occasion 2.
const std::string links =
    "links;\nLOGIT;\nLOGIT;\nLOGIT;\nLOGIT;\nLOGIT;\nMLOGIT(1);\nLOGIT;\nMLOGIT(1);\nLOGIT;\nLOGIT;\nLOGIT;\nLOGIT;\n";

// A routine other than the data type's own: live_recaptures behind another
// pointer, with or without the declaration of what it reads.
ChprobResult live_by_another_pointer(ChprobContext& ctx, std::span<const Cell2> h, int i, int g, int lost,
                                     const double* parm) {
  return live_recaptures(ctx, h, i, g, lost, parm);
}

struct Model {
  const char* name;
  bool unequal_intervals;
  std::string estimate;
  std::vector<double> betas;
  PassKind served;             // how the passes serve it
  ChprobFn routine = nullptr;  // installed for the data type when given
  ChprobReadsFn reads = nullptr;
};

const std::vector<Model>& models() {
  static const std::vector<Model> all = [] {
    std::vector<double> twelve;
    for (int k = 0; k < 12; ++k) twelve.push_back(0.3 - 0.11 * k);
    return std::vector<Model>{
        {"covariates and two groups", false, "proc estimate link=logit;\n" + pims + covariate_design, covariate_betas,
         PassKind::live_recaptures},
        {"fixed reals, one of them with a covariate", false,
         "proc estimate link=logit;\n" + pims + covariate_design + "fixed=2;\nparm(3)=0.7;\nparm(9)=0.4;\n",
         {0.4, 0.3, -0.2, 0.1, 0.5, -0.4}, PassKind::live_recaptures},
        {"unequal time intervals", true, "proc estimate link=logit;\n" + pims + covariate_design, covariate_betas,
         PassKind::live_recaptures},
        // Reals from -0.3 to 1.3: probabilities outside 0..1 and their penalties.
        {"identity link, probabilities outside the unit interval", false,
         "proc estimate link=identity;\n" + pims + covariate_design, {0.55, 0.4, 0.05, 0.5, 0.1, 0.1}, PassKind::live_recaptures},
        // Twelve betas: the variance matrix takes 312 moved vectors, several passes.
        {"a multinomial set without covariates", false,
         "proc estimate link=parm-specific;\n" + pims + "design matrix constraints=12 covariates=12 identity;\n" + links,
         twelve, PassKind::live_recaptures},
        {"a multinomial set with covariates", false,
         "proc estimate link=parm-specific;\n" + pims + covariate_design + links,
         covariate_betas, PassKind::none},
        {"design functions", false,
         "proc estimate link=logit;\n" + pims +
             "design matrix constraints=12 covariates=6;\n"
             "1 x 0 0 0 0;\n1 x 0.5 0 0 0;\n1 x 1 0 0 0;\n1 x 1.5 0 0 0;\n1 x 2 0 0 0;\n0 0 0 1 0 0;\n"
             "1 0 0 0 1 EXP(PRODUCT(x 0.3));\n0 0 0 1 0 x;\n0 0 0 1 0 x;\n0 0 0 1 0 x;\n0 0 0 1 0 x;\n0 0 0 1 0 x;\n",
         covariate_betas, PassKind::none},
        {"a routine that declares nothing", false, "proc estimate link=logit;\n" + pims + covariate_design,
         covariate_betas, PassKind::routine, live_by_another_pointer},
        {"a routine with a declaration", false, "proc estimate link=logit;\n" + pims + covariate_design,
         covariate_betas, PassKind::routine, live_by_another_pointer, live_recaptures_reads},
    };
  }();
  return all;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Everything a computation leaves: its values, the arrays func leaves
// behind, and the floating-point flags raised.
struct Outcome {
  std::vector<double> values;
  std::vector<double> parm, beta;
  int flags = 0;
};

void expect_same(const Outcome& got, const Outcome& want, const std::string& what) {
  ASSERT_EQ(got.values.size(), want.values.size()) << what;
  for (std::size_t k = 0; k < want.values.size(); ++k)
    EXPECT_TRUE(same_bits(got.values[k], want.values[k]))
        << what << ": value " << k << " is " << number(got.values[k]) << ", one at a time " << number(want.values[k]);
  EXPECT_EQ(got.parm, want.parm) << what << ": reals left behind";
  EXPECT_EQ(got.beta, want.beta) << what << ": betas left behind";
  EXPECT_EQ(got.flags, want.flags) << what << ": floating-point flags";
}

class OnePass : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 8;
  }
  void TearDown() override {
    omp_set_num_threads(1);
    model_.variance_procedure = 4;
    model_.central_differences = false;
    CaptureTest::TearDown();
  }
  void read(const Model& m) {
    // A model without a routine of its own takes the registered one.
    routine_table[1] = registry::registered_routines()[1];
    if (m.routine != nullptr) routine_table[1] = {.chprob = m.routine, .reads = m.reads};
    read_data_set(data_text(m.unequal_intervals) + m.estimate + "proc stop;\n");
    read_model();
    estmat_setlink(data_set, model_);  // as the model's header does
    model_.report_first_evaluation = false;
    // Scale factors other than 1, as the standardisation of the design leaves them.
    const double factors[] = {1.0, 0.5, 2.0, 0.25, 1.0, 4.0};
    for (int i = 1; i <= model_.scalefactor.extent(); ++i) model_.scalefactor(i) = factors[(i - 1) % 6];
  }
  FArray<double, 1> at(const std::vector<double>& b) {
    FArray<double, 1> x(static_cast<int>(b.size()));
    for (int i = 1; i <= x.extent(); ++i) x(i) = b[static_cast<std::size_t>(i - 1)];
    return x;
  }
  Outcome outcome(std::vector<double> values, int flags) {
    return {std::move(values), {fit.parm.begin(), fit.parm.end()},
            {fit.beta.begin(), fit.beta.end()}, flags};
  }
  Outcome objective(const std::vector<double>& b) {
    FArray<double, 1> x = at(b);
    double f = 0.0;
    std::feclearexcept(FE_ALL_EXCEPT);
    const ObjectiveTerms terms = func_terms(listing, model_, x.extent(), x, f, fit.parm, fit.beta, fit.design);
    // The objective, then -2 ln L and the penalty it is the sum of.
    return outcome({f, terms.minus2lnl, terms.penalty}, std::fetestexcept(FE_ALL_EXCEPT));
  }
  Outcome gradient(const std::vector<double>& b, int central) {
    model_.central_differences = central;
    FArray<double, 1> x = at(b), g(x.extent());
    double f = 0.0;
    std::feclearexcept(FE_ALL_EXCEPT);
    funcg(listing, model_, x.extent(), x, f, g, fit.parm, fit.beta, fit.design);
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    std::vector<double> values = {f};
    values.insert(values.end(), g.begin(), g.end());
    EXPECT_EQ(std::vector<double>(x.begin(), x.end()), b);  // put back, bit for bit
    return outcome(values, flags);
  }
  Outcome variance(const std::vector<double>& b) {
    model_.variance_procedure = 4;
    FArray<double, 1> x = at(b);
    const int n = x.extent();
    FArray<double, 1> h(n * (n + 1) / 2);
    FArray<double, 3> cellpr(2, data_set.ngrps, data_set.nhist);
    std::feclearexcept(FE_ALL_EXCEPT);
    varmat(listing, model_, n, h, cellpr, x, fit.parm, fit.beta, fit.design);
    return outcome({h.begin(), h.end()}, std::fetestexcept(FE_ALL_EXCEPT));
  }
};

// The objective, the gradient by forward and by central differences and the
// 2NDPART variance matrix of every model, from passes over the records at 1,
// 2, 3 and 8 threads, against one evaluation at a time the general way (the
// transform made per record) at one thread: the same bits, the same state
// left behind, the same floating-point flags. At 2 threads the ten chunks
// go to the threads whole; at 3 and 8 a routine's records are shared one by
// one and each chunk summed from their terms after, and so are those of the
// general way.
TEST_F(OnePass, EqualsOneEvaluationAtATimeToTheLastBit) {
  for (const Model& m : models()) {
    SCOPED_TRACE(m.name);
    read(m);
    ASSERT_EQ(fit.nfree, static_cast<int>(m.betas.size()));
    EXPECT_EQ(pass_kind(model_, fit.design), m.served);
    model_.history_passes = false;
    omp_set_num_threads(1);
    const Outcome f = objective(m.betas), forward = gradient(m.betas, 0), central = gradient(m.betas, 1),
                  vc = variance(m.betas);
    // The general way itself at 3 and 8 threads, where the records are
    // shared one by one (with the transform made per record).
    for (int threads : {3, 8}) {
      omp_set_num_threads(threads);
      const std::string at_threads = std::string(m.name) + ", one at a time, " + std::to_string(threads) + " threads";
      expect_same(objective(m.betas), f, at_threads + ", objective");
      expect_same(gradient(m.betas, 1), central, at_threads + ", central differences");
    }
    model_.history_passes = true;
    for (int threads : {1, 2, 3, 8}) {
      omp_set_num_threads(threads);
      const std::string at_threads = std::string(m.name) + ", " + std::to_string(threads) + " threads";
      expect_same(objective(m.betas), f, at_threads + ", objective");
      expect_same(gradient(m.betas, 0), forward, at_threads + ", forward differences");
      expect_same(gradient(m.betas, 1), central, at_threads + ", central differences");
      expect_same(variance(m.betas), vc, at_threads + ", 2NDPART");
    }
  }
}

// The value both ways agree on is the likelihood: -2 ln L of the first
// model, written out here from survival and capture (the chance of the
// history up to its last capture, and of never being seen after it unless
// the animal was lost there), with the reals formed here from the design.
TEST_F(OnePass, ObjectiveIsMinusTwiceTheLogLikelihood) {
  for (bool unequal : {false, true}) {
    Model m = models()[0];
    m.unequal_intervals = unequal;
    read(m);
    model_.scalefactor.fill(1.0);
    const std::vector<double>& b = m.betas;
    const double t[5] = {1, unequal ? 2.0 : 1.0, unequal ? 0.5 : 1.0, 1, unequal ? 1.5 : 1.0};
    using vorl_test::expit;
    double loglike = 0.0;
    for (const Animal& a : simulated()) {
      // Survival over interval j (from 1) and capture on occasion j (from 2).
      auto phi = [&](int j) {
        const double trend[5] = {0, 0.5, 1, 1.5, 2};
        const double v = a.group == 1 ? expit(b[0] + b[1] * a.x + b[2] * trend[j - 1]) : expit(b[0] + b[4]);
        return std::pow(v, t[j - 1]);
      };
      auto p = [&](int) { return a.group == 1 ? expit(b[3]) : expit(b[3] + b[5] * a.x); };
      const int f = static_cast<int>(a.history.find('1')) + 1, last = static_cast<int>(a.history.rfind('1')) + 1;
      double prob = 1.0;
      for (int j = f; j < last; ++j) prob *= phi(j) * (a.history[static_cast<std::size_t>(j)] == '1' ? p(j + 1) : 1 - p(j + 1));
      if (a.n > 0) {
        double chi = 1.0;  // never seen after `last`
        for (int j = occasions - 1; j >= last; --j) chi = (1 - phi(j)) + phi(j) * (1 - p(j + 1)) * chi;
        prob *= chi;
      }
      loglike += std::fabs(a.n) * std::log(prob);
    }
    for (int threads : {1, 8}) {
      omp_set_num_threads(threads);
      const Outcome o = objective(b);
      EXPECT_TRUE(vorl_test::near(o.values[0], -2.0 * loglike, 1e-12)) << "unequal " << unequal;
      EXPECT_EQ(o.values[2], 0.0);
    }
  }
}

// live_recaptures reads no real outside its declaration: with every other real
// not a number, each history of every release keeps its probability; and
// the declaration names each real that changes a probability.
TEST(LiveRecaptureReads, TheDeclarationCoversWhatTheRoutineReads) {
  input::DataSet data_set;  // the study's dimensions
  model::Model model_;        // the model: its PIMs
  model_.data_set = &data_set;
  ChprobContext ctx{.model = &model_, .data = &data_set};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  const int k = 5;
  data_set.noccas = k;
  data_set.timint.deallocate();
  data_set.timint.allocate(k);
  data_set.timint.fill(1.0f);
  // Two groups with a real of their own in every cell.
  model_.pims.deallocate();
  model_.pims.allocate(2, 1, 1, 2);
  std::vector<double> reals;
  for (int g = 1; g <= 2; ++g)
    for (int type = 1; type <= 2; ++type) {
      Pim& pim = model_.pims(type, 1, 1, g);
      pim.pimrows.allocate(k - 1);
      for (int r = 1; r < k; ++r) {
        pim.pimrows(r).col.allocate(Bounds(r, k - 1));
        for (int c = r; c < k; ++c) {
          reals.push_back(u(rng));
          pim.pimrows(r).col(c) = static_cast<int>(reals.size());
        }
      }
    }
  for (int timevy : {0, 1}) {
    data_set.timevy = timevy;
    for (int j = 1; j <= k; ++j) data_set.timint(j) = timevy ? static_cast<float>(0.5 + 0.25 * j) : 1.0f;
    for (int bits = 1; bits < (1 << k); ++bits) {  // every history with a release
      std::vector<Cell2> h;
      for (int j = 0; j < k; ++j) h.push_back(make_cell((bits >> j) & 1 ? "10" : "00"));
      for (int g = 1; g <= 2; ++g)
        for (int lost = 0; lost <= 1; ++lost) {
          std::vector<int> listed(2 * k);
          const int count = live_recaptures_reads(ctx, h, g, lost, listed);
          ASSERT_LE(count, 2 * k);
          const std::set<int> read(listed.begin(), listed.begin() + count);
          std::vector<double> poisoned = reals;
          for (std::size_t r = 0; r < reals.size(); ++r)
            if (!read.count(static_cast<int>(r) + 1)) poisoned[r] = std::numeric_limits<double>::quiet_NaN();
          const double p = live_recaptures(ctx, h, 1, g, lost, reals.data()).p;
          EXPECT_TRUE(same_bits(live_recaptures(ctx, h, 1, g, lost, poisoned.data()).p, p)) << bits << " group " << g;
          for (int r : read) {
            std::vector<double> moved = reals;
            moved[static_cast<std::size_t>(r - 1)] *= 0.5;
            EXPECT_NE(live_recaptures(ctx, h, 1, g, lost, moved.data()).p, p) << "real " << r << " of history " << bits;
          }
        }
    }
  }
  data_set.timevy = 0;
}

// The layout holds every record once, its terms in the records' order, and
// pairs only records that take the same steps.
TEST_F(OnePass, CompactLayoutOfTheData) {
  read(models()[0]);
  const compact_data::Layout* l = compact_data::current(data_set);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->nhist, data_set.nhist);
  std::vector<int> seen(static_cast<std::size_t>(data_set.nhist), 0);
  const int chunks = (data_set.nhist + chunk_records - 1) / chunk_records;
  ASSERT_EQ(static_cast<int>(l->terms.size()), chunks);
  for (int c = 0; c < chunks; ++c) {
    // Slots: each record's terms follow those of the records before it.
    int slot = 0;
    for (int i = c * chunk_records + 1; i <= std::min(data_set.nhist, (c + 1) * chunk_records); ++i) {
      std::size_t pos = 0;
      while (l->record[pos] != i) ++pos;
      EXPECT_EQ(static_cast<int>(pos) / chunk_records, c) << i;
      EXPECT_EQ(l->slot[pos], slot) << i;
      const Encounter_data& rec = data_set.encounters(i);
      for (int g = 1; g <= data_set.ngrps; ++g) slot += (rec.observed(g) > 0) + (rec.lost_on_capture(g) > 0);
      EXPECT_EQ(l->first[pos], input::first1(data_set, rec.enc_hist.span()));
      EXPECT_EQ(l->last_sampled[pos], input::lastsm(data_set, rec.enc_hist.span()));
      EXPECT_EQ(l->last_live[pos], input::lastlc(data_set, rec.enc_hist.span()));
      EXPECT_EQ(l->covariates_of(pos)[0], rec.ind_covariates(1));
      for (int j = 1; j <= data_set.noccas; ++j)
        EXPECT_EQ(l->cells_of_record(l->record[pos])[j - 1][0], rec.enc_hist(j)[0]);
      ++seen[static_cast<std::size_t>(i - 1)];
      if (l->same_as_next[pos]) {
        ASSERT_LT(pos + 1, l->record.size());
        EXPECT_EQ(static_cast<int>(pos + 1) / chunk_records, c);
        EXPECT_EQ(l->first[pos + 1], l->first[pos]);
        EXPECT_EQ(l->last_sampled[pos + 1], l->last_sampled[pos]);
      }
    }
    EXPECT_EQ(l->terms[static_cast<std::size_t>(c)], slot);
  }
  for (int s : seen) EXPECT_EQ(s, 1);
  // Records that are no longer those it was built from make the layout stale.
  data_set.encounters.deallocate();
  EXPECT_EQ(compact_data::current(data_set), nullptr);
}

// The layout reads the covariates through a pointer of its own: made again
// at the same count they move, and the layout is stale though the cells
// have not moved.
TEST_F(OnePass, CompactLayoutIsStaleOnceAnArrayOfTheRecordsMoves) {
  read(models()[0]);
  ASSERT_NE(compact_data::current(data_set), nullptr);
  const Cell2* cells = data_set.encounters.cells();
  data_set.encounters.set_covariate_count(data_set.nicovs);
  ASSERT_EQ(data_set.encounters.cells(), cells);
  EXPECT_EQ(compact_data::current(data_set), nullptr);
}

}  // namespace
