// The objective and its gradient. The history sum is the program's inner
// loop: it allocates nothing per record and runs in parallel over chunks of
// records.
#include "likelihood/func.h"

#include <omp.h>

#include <cfenv>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace df = design_matrix_funcs_module;

double bound_penalty(double p) {
  if (p < sm::minlog && p < 0.0) return p * sm::penalty_slope;
  if (p >= sm::minlog && p > 1.0) return (1.0 - p) * sm::penalty_slope;
  return 0.0;
}

namespace {

struct ChunkSum {
  __float128 loglike = 0;
  double penalty = 0.0;
};

// One record: both calls of every group, into the chunk's sums.
inline void sum_record(int i, const double* parm, ChunkSum& s) {
  const Encounter_data& rec = dm::encounters(i);
  const std::span<const Cell2> h = rec.enc_hist.span();
  const ChprobFn chprob = dm::chprobpointer;
  auto& pen = sm::penlty;
  for (int g = 1; g <= sm::ngrps; ++g) {
    for (int lost = 0; lost <= 1; ++lost) {
      const float n = lost == 0 ? rec.observed(g) : rec.lost_on_capture(g);
      if (!(n > 0.0f)) continue;
      pen = {0.0, 0.0};
      const ChprobResult r = chprob(h, i, g, lost, parm);
      s.penalty += pen[0] + bound_penalty(r.p) + pen[1];
      s.loglike += static_cast<__float128>(n) * static_cast<__float128>(r.logp);
    }
  }
}

// Per-thread copies of the model for designs that change from record to
// record; kept between evaluations so nothing is allocated per record.
struct ThreadModel {
  FArray<double, 2> design;
  std::vector<double> beta, parm;
};
thread_local ThreadModel thread_model;

void sum_chunk(int first, int last, bool refresh, int nbeta, const FArray<double, 1>& xbeta,
               const FArray<double, 1>& parm, const FArray<double, 1>& beta, const FArray<double, 2>& design,
               ChunkSum& s) {
  if (!refresh) {
    for (int i = first; i <= last; ++i) sum_record(i, parm.data(), s);
    return;
  }
  // The transform rewrites every cell that depends on the record (covariate
  // and function cells) and every beta and real parameter, so one copy per
  // chunk serves all its records.
  ThreadModel& m = thread_model;
  m.design = design;
  m.beta.assign(beta.begin(), beta.end());
  m.parm.assign(parm.begin(), parm.end());
  // The chunk's first record gets the full transform; the later ones only
  // recompute the rows that depend on the record, which gives the same reals.
  for (int i = first; i <= last; ++i) {
    dm::tranlg(nbeta, xbeta.data(), m.parm.data(), m.beta.data(), m.design, i, i == first ? 1 : 0);
    sum_record(i, m.parm.data(), s);
  }
}

// The chunk sums of one evaluation, kept between evaluations.
std::vector<ChunkSum> chunk_sums;

}  // namespace

void func(int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
          FArray<double, 2>& design) {
  const bool refresh = sm::licovs != 0 || df::numdmfuncs > 0;
  dm::tranlg(nbeta, xbeta.data(), parm.data(), beta.data(), design, 1, refresh ? 1 : 0);
  f = 0.0;
  sm::sumpen = 0.0;

  if (sm::phase1 != 0 && sm::nhist > 0) {
    const int n = sm::nhist;
    const int chunks = (n + chunk_records - 1) / chunk_records;
    chunk_sums.assign(static_cast<std::size_t>(chunks), ChunkSum{});
    auto run_chunk = [&](int c) {
      const int first = c * chunk_records + 1;
      const int last = std::min(n, first + chunk_records - 1);
      sum_chunk(first, last, refresh, nbeta, xbeta, parm, beta, design, chunk_sums[static_cast<std::size_t>(c)]);
    };
    if (sm::num_threads <= 1 || chunks == 1) {
      for (int c = 0; c < chunks; ++c) run_chunk(c);
    } else {
      // Floating-point flags are per thread: each worker starts clean and
      // hands what it raised to the calling thread, which raises them again.
      const int raised_before = std::fetestexcept(FE_ALL_EXCEPT);
      int raised_in_region = 0;
#pragma omp parallel reduction(| : raised_in_region)
      {
        std::feclearexcept(FE_ALL_EXCEPT);
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < chunks; ++c) run_chunk(c);
        raised_in_region |= std::fetestexcept(FE_ALL_EXCEPT);
      }
      std::feraiseexcept(raised_before | raised_in_region);
      sm::raise_latched_error();
    }
    __float128 total = 0;
    double penalty = 0.0;
    for (const ChunkSum& s : chunk_sums) {
      total += s.loglike;
      penalty += s.penalty;
    }
    f = static_cast<double>(total);
    sm::sumpen = penalty;
  }

  double phase2_penalty = 0.0;
  if (sm::phase2 != 0) {
    sm::penlty = {0.0, 0.0};
    func_phase2(f, parm, beta, design, nbeta, xbeta);
    phase2_penalty = sm::penlty[0] + sm::penlty[1];
  }
  sm::loglik = -2.0 * f;
  sm::sumpen = -2.0 * (sm::sumpen + phase2_penalty);
  f = sm::loglik + sm::sumpen;

  if (sm::initflag != 0) {
    sm::linchk(3);
    sm::sysout.write(" Results from first iteration:\n  -2logL Initial " + sm::modnam + " = " + sm::f14(sm::loglik) +
                     "\n  Penalty Initial " + sm::modnam + " = " + sm::f14(sm::sumpen) + "\n");
    sm::sysout.flush();
    sm::initflag = 0;
  }
}

void func_phase2(double& f, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design, int nbeta,
                 FArray<double, 1>& xbeta) {
  if (dm::phase2pointer) dm::phase2pointer(f, parm, beta, design, nbeta, xbeta);
}

void funcg(int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& grad, FArray<double, 1>& parm,
           FArray<double, 1>& beta, FArray<double, 2>& design) {
  func(nbeta, xbeta, f, parm, beta, design);
  double value = 0.0;
  for (int i = 1; i <= nbeta; ++i) {
    grad(i) = xbeta(i);
    const double saved = grad(i);
    if (sm::centfd == 0) {
      const double h = (std::fabs(saved) + 1.0) * sm::deltax;
      xbeta(i) = saved + h;
      func(nbeta, xbeta, value, parm, beta, design);
      xbeta(i) = saved;
      grad(i) = (value - f) / h;
    } else {
      const double h = (sm::deltax * 0.5) * (std::fabs(saved) + 1.0);
      xbeta(i) = saved + h;
      double plus = 0.0, minus = 0.0;
      func(nbeta, xbeta, plus, parm, beta, design);
      xbeta(i) = saved - h;
      func(nbeta, xbeta, minus, parm, beta, design);
      xbeta(i) = saved;
      grad(i) = (plus - minus) / (h + h);
    }
  }
}
