// The objective and its gradient. The history sum is the program's inner
// loop: it allocates nothing per record and runs in parallel over chunks of
// records. Where it can (func_pass.cpp), one pass over the records serves
// all the beta vectors of a gradient or of the variance matrix; elsewhere
// each vector is evaluated on its own, as below.
#include "likelihood/func.h"

#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/evaluation.h"
#include "likelihood/func_pass.h"
#include "model/data_module.h"
#include "model/design.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

struct ChunkSum {
  __float128 loglike = 0;
  double penalty = 0.0;
};

// One record: both calls of every group, into the chunk's sums.
inline void sum_record(ChprobContext& ctx, int i, const double* parm, ChunkSum& s) {
  const input::DataSet& data = *ctx.data;
  const Encounter_data& rec = data.encounters(i);
  const std::span<const Cell2> h = rec.enc_hist.span();
  const ChprobFn chprob = ctx.model->routines.chprob;
  auto& pen = ctx.penalty;
  for (int g = 1; g <= data.ngrps; ++g) {
    for (int lost = 0; lost <= 1; ++lost) {
      const float n = lost == 0 ? rec.observed(g) : rec.lost_on_capture(g);
      if (!(n > 0.0f)) continue;
      pen = {0.0, 0.0};
      const ChprobResult r = chprob(ctx, h, i, g, lost, parm);
      s.penalty += pen[0] + bound_penalty(r.p) + pen[1];
      s.loglike += static_cast<__float128>(n) * static_cast<__float128>(r.logp);
    }
  }
}

void sum_chunk(EvaluationThread& m, int first, int last, bool refresh, int nbeta, const FArray<double, 1>& xbeta,
               const FArray<double, 1>& parm, const FArray<double, 1>& beta, const FArray<double, 2>& design,
               ChunkSum& s) {
  if (!refresh) {
    for (int i = first; i <= last; ++i) sum_record(m.call, i, parm.data(), s);
    return;
  }
  // The transform rewrites every cell that depends on the record (covariate
  // and function cells) and every beta and real parameter, so one copy per
  // chunk serves all its records.
  m.design = design;
  m.beta.assign(beta.begin(), beta.end());
  m.parm.assign(parm.begin(), parm.end());
  // The chunk's first record gets the full transform; the later ones only
  // recompute the rows that depend on the record, which gives the same reals.
  for (int i = first; i <= last; ++i) {
    dm::reals_from_betas(*m.call.listing, *m.call.model, m.call.transform, nbeta, xbeta.data(), m.parm.data(), m.beta.data(), m.design, i, i == first ? 1 : 0);
    sum_record(m.call, i, m.parm.data(), s);
  }
}

// The terms of a record of the sum: frequency, log-probability and the
// penalty of its call, as sum_record adds them.
struct Term {
  float n;
  double logp, penalty;
};

// Record i's terms into `out` (as many as it has), as sum_record computes them.
inline void record_terms(ChprobContext& ctx, int i, const double* parm, Term* out) {
  const input::DataSet& data = *ctx.data;
  const Encounter_data& rec = data.encounters(i);
  const std::span<const Cell2> h = rec.enc_hist.span();
  const ChprobFn chprob = ctx.model->routines.chprob;
  auto& pen = ctx.penalty;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int lost = 0; lost <= 1; ++lost) {
      const float n = lost == 0 ? rec.observed(g) : rec.lost_on_capture(g);
      if (!(n > 0.0f)) continue;
      pen = {0.0, 0.0};
      const ChprobResult r = chprob(ctx, h, i, g, lost, parm);
      *out++ = {n, r.logp, pen[0] + bound_penalty(r.p) + pen[1]};
    }
}

// The sum of a study of few chunks, shared among the threads record by
// record: every record's terms first (a record's terms do not depend on the
// thread or on the records before it: with the transform made per record, a
// thread's first record takes the whole of it, as a chunk's first does),
// then each chunk's sums over its terms in the order of its records, as
// sum_chunk adds them: the same to the bit.
void sum_by_records(Evaluation& evaluation, const input::DataSet& data, bool refresh, int nbeta,
                    const FArray<double, 1>& xbeta, const FArray<double, 1>& parm, const FArray<double, 1>& beta,
                    const FArray<double, 2>& design, std::vector<ChunkSum>& chunk_sums) {
  const int n = data.nhist;
  // Where each record's terms start.
  std::vector<std::size_t> first(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    const Encounter_data& rec = data.encounters(i);
    std::size_t count = 0;
    for (int g = 1; g <= data.ngrps; ++g) count += (rec.observed(g) > 0.0f) + (rec.lost_on_capture(g) > 0.0f);
    first[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i) - 1] + count;
  }
  std::vector<Term> terms(first.back());
  auto start = [&](EvaluationThread& m) {
    if (!refresh) return;
    m.design = design;
    m.beta.assign(beta.begin(), beta.end());
    m.parm.assign(parm.begin(), parm.end());
  };
  auto one_record = [&](EvaluationThread& m, int i) {
    if (refresh)
      dm::reals_from_betas(*m.call.listing, *m.call.model, m.call.transform, nbeta, xbeta.data(), m.parm.data(),
                           m.beta.data(), m.design, i, 1);
    record_terms(m.call, i, refresh ? m.parm.data() : parm.data(), terms.data() + first[static_cast<std::size_t>(i - 1)]);
  };
  // A sum that cheap wakes no other thread.
  start(evaluation.this_thread());
  const int next = alone_while_cheap(1, n + 1, [&](int i) { one_record(evaluation.this_thread(), i); });
  if (next <= n) {
    evaluation.on_all_threads([&] {
      EvaluationThread& m = evaluation.this_thread();
      start(m);
#pragma omp for schedule(dynamic, 1)
      for (int i = next; i <= n; ++i) one_record(m, i);
    });
  }
  for (std::size_t c = 0; c < chunk_sums.size(); ++c) {
    ChunkSum& s = chunk_sums[c];
    const int from = static_cast<int>(c) * chunk_records + 1, to = std::min(n, from + chunk_records - 1);
    for (std::size_t t = first[static_cast<std::size_t>(from - 1)]; t < first[static_cast<std::size_t>(to)]; ++t) {
      s.penalty += terms[t].penalty;
      s.loglike += static_cast<__float128>(terms[t].n) * static_cast<__float128>(terms[t].logp);
    }
  }
}

}  // namespace

namespace {

// Ends an evaluation whose history sums are in f (the log-likelihood) and
// penalty: the terms of phase 2 at the arrays as they stand, then the
// objective and its two parts.
ObjectiveTerms finish_objective(Evaluation& evaluation, int nbeta, FArray<double, 1>& xbeta, double& f, double penalty,
                                FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  base::Listing& listing = evaluation.listing();
  double phase2_penalty = 0.0;
  occupancy_abundance::report_cut_sums(listing, evaluation.contexts());
  ChprobContext& ctx = evaluation.context();
  ctx.penalty = {0.0, 0.0};
  func_phase2(ctx, f, parm, beta, design, nbeta, xbeta);
  phase2_penalty = ctx.penalty[0] + ctx.penalty[1];
  ObjectiveTerms terms;
  terms.minus2lnl = -2.0 * f;
  terms.penalty = -2.0 * (penalty + phase2_penalty);
  f = terms.minus2lnl + terms.penalty;
  return terms;
}

// The history sums one vector at a time: the general way, for the models
// the pass does not serve.
void history_sums_alone(base::Listing& listing, const input::DataSet& data, Evaluation& evaluation, int nbeta, FArray<double, 1>& xbeta, double& f, double& penalty_sum,
                        FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  const model::Model& model = evaluation.model();
  const bool refresh = model.licovs != 0 || model.design.function_count > 0;
  dm::reals_from_betas(listing, model, evaluation.context().transform, nbeta, xbeta.data(), parm.data(), beta.data(), design, 1, refresh ? 1 : 0);
  f = 0.0;
  penalty_sum = 0.0;

  if (data.nhist > 0) {
    const int n = data.nhist;
    const int chunks = (n + chunk_records - 1) / chunk_records;
    std::vector<ChunkSum> chunk_sums(static_cast<std::size_t>(chunks));
    auto run_chunk = [&](int c) {
      const int first = c * chunk_records + 1;
      const int last = std::min(n, first + chunk_records - 1);
      sum_chunk(evaluation.this_thread(), first, last, refresh, nbeta, xbeta, parm, beta, design,
                chunk_sums[static_cast<std::size_t>(c)]);
    };
    // Few chunks: the threads share the records; many: the chunks, each
    // chunk's sum made whole by one thread.
    if (evaluation.threads() <= 1) {
      for (int c = 0; c < chunks; ++c) run_chunk(c);
    } else if (chunks < 4 * evaluation.threads()) {
      sum_by_records(evaluation, data, refresh, nbeta, xbeta, parm, beta, design, chunk_sums);
    } else {
      evaluation.on_all_threads([&] {
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < chunks; ++c) run_chunk(c);
      });
    }
    __float128 total = 0;
    double penalty = 0.0;
    for (const ChunkSum& s : chunk_sums) {
      total += s.loglike;
      penalty += s.penalty;
    }
    f = static_cast<double>(total);
    penalty_sum = penalty;
  }
}

bool pass_possible(const input::DataSet& data) { return data.nhist > 0; }

// The cells of records first .. last whose probability is at the floor.
long long floored_in_chunk(const input::DataSet& data, EvaluationThread& m, int first, int last, bool refresh, int nbeta,
                           const FArray<double, 1>& xbeta, const FArray<double, 1>& parm, const FArray<double, 1>& beta,
                           const FArray<double, 2>& design) {
  const double* reals = parm.data();
  ChprobContext& ctx = m.call;
  if (refresh) {
    m.design = design;
    m.beta.assign(beta.begin(), beta.end());
    m.parm.assign(parm.begin(), parm.end());
  }
  const double log_floor = std::log(sm::minlog);
  long long count = 0;
  for (int i = first; i <= last; ++i) {
    if (refresh) {
      dm::reals_from_betas(*m.call.listing, *m.call.model, m.call.transform, nbeta, xbeta.data(), m.parm.data(), m.beta.data(), m.design, i, i == first ? 1 : 0);
      reals = m.parm.data();
    }
    const Encounter_data& rec = data.encounters(i);
    const std::span<const Cell2> h = rec.enc_hist.span();
    for (int g = 1; g <= data.ngrps; ++g)
      for (int lost = 0; lost <= 1; ++lost) {
        const float n = lost == 0 ? rec.observed(g) : rec.lost_on_capture(g);
        if (!(n > 0.0f)) continue;
        ctx.penalty = {0.0, 0.0};
        // The term's logarithm, not the probability: the routines that sum
        // the logarithms of their factors keep an exact one below the floor.
        if (ctx.model->routines.chprob(ctx, h, i, g, lost, reals).logp <= log_floor) ++count;
      }
  }
  ctx.penalty = {0.0, 0.0};
  return count;
}

}  // namespace

long long histories_at_floor(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, FArray<double, 1>& parm,
                             FArray<double, 1>& beta, FArray<double, 2>& design) {
  const input::DataSet& data = model.data();
  const bool refresh = model.licovs != 0 || model.design.function_count > 0;
  Evaluation evaluation(listing, model);
  dm::reals_from_betas(listing, model, evaluation.context().transform, nbeta, xbeta.data(), parm.data(), beta.data(), design, 1, refresh ? 1 : 0);
  if (data.nhist < 1 || !model.routines.chprob) return 0;
  const int n = data.nhist;
  const int chunks = (n + chunk_records - 1) / chunk_records;
  std::vector<long long> counts(static_cast<std::size_t>(chunks), 0);
  auto run_chunk = [&](int c) {
    const int first = c * chunk_records + 1;
    const int last = std::min(n, first + chunk_records - 1);
    counts[static_cast<std::size_t>(c)] =
        floored_in_chunk(data, evaluation.this_thread(), first, last, refresh, nbeta, xbeta, parm, beta, design);
  };
  // The flags the workers raise are those of the evaluation at the same
  // betas, already raised; a fatal condition met is raised here.
  long long total = 0;
  if (evaluation.threads() <= 1) {
    for (int c = 0; c < chunks; ++c) run_chunk(c);
  } else if (chunks < evaluation.threads()) {
    // Few chunks: the threads share the records, each taken whole as a
    // chunk's first is (a count of cells, the same in any order), the
    // calling thread alone while that looks too cheap to wake the others.
    auto record = [&](int i) {
      return floored_in_chunk(data, evaluation.this_thread(), i, i, refresh, nbeta, xbeta, parm, beta, design);
    };
    const int next = alone_while_cheap(1, n + 1, [&](int i) { total += record(i); });
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : total) if (next <= n)
    for (int i = next; i <= n; ++i) total += record(i);
    evaluation.raise_latched();
    return total;
  } else {
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < chunks; ++c) run_chunk(c);
    evaluation.raise_latched();
  }
  for (long long c : counts) total += c;
  return total;
}

ObjectiveTerms func_terms(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, double& f,
                          FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  const input::DataSet& data = model.data();
  Evaluation evaluation(listing, model);
  HistorySums sums;
  double penalty = 0.0;
  if (pass_possible(data) && history_sums(data, evaluation, nbeta, xbeta.data(), 1, parm, beta, design, &sums)) {
    f = static_cast<double>(sums.loglike);
    penalty = sums.penalty;
  } else {
    history_sums_alone(listing, data, evaluation, nbeta, xbeta, f, penalty, parm, beta, design);
  }
  const ObjectiveTerms terms = finish_objective(evaluation, nbeta, xbeta, f, penalty, parm, beta, design);

  if (model.report_first_evaluation) {
    listing.linchk(3);
    listing.sysout.write(" Results from first iteration:\n  -2logL Initial " + model.name + " = " +
                     listing.f14(terms.minus2lnl) + "\n  Penalty Initial " + model.name + " = " + listing.f14(terms.penalty) +
                     "\n");
    listing.sysout.flush();
    model.report_first_evaluation = false;
  }
  return terms;
}

void func(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& parm,
          FArray<double, 1>& beta, FArray<double, 2>& design) {
  func_terms(listing, model, nbeta, xbeta, f, parm, beta, design);
}

void func_vectors(base::Listing& listing, const model::Model& model, int nbeta, const FArray<double, 1>& xbeta, int count,
                  const MoveBetas& move, double& f_base, double* f_moved, FArray<double, 1>& parm,
                  FArray<double, 1>& beta, FArray<double, 2>& design,
                  const std::function<void(int first, int n)>& before_vectors) {
  const input::DataSet& data = model.data();
  const int nb = std::max(nbeta, 0);
  FArray<double, 1> x = xbeta;
  // The first evaluation of a model writes its lines at the base, before
  // anything else is computed.
  const bool base_done = model.report_first_evaluation || count < 1;
  if (base_done) func(listing, model, nbeta, x, f_base, parm, beta, design);
  const int per_pass = pass_vectors - 1;
  std::vector<double> xs(static_cast<std::size_t>(pass_vectors) * nb);
  std::vector<HistorySums> sums(pass_vectors);
  FArray<double, 1> moved(std::max(nb, 1));
  bool base_known = base_done;
  Evaluation evaluation(listing, model);
  for (int first = 0; first < count; first += per_pass) {
    const int m = std::min(per_pass, count - first);
    if (before_vectors) before_vectors(first, m);
    std::copy(xbeta.data(), xbeta.data() + nb, xs.begin());
    for (int k = 0; k < m; ++k) move(first + k, xs.data() + static_cast<std::size_t>(k + 1) * nb);
    if (pass_possible(data) && history_sums(data, evaluation, nbeta, xs.data(), m + 1, parm, beta, design, sums.data())) {
      const bool refresh = model.licovs != 0;  // no design functions in a pass
      for (int v = 0; v <= m; ++v) {
        std::copy(xs.data() + static_cast<std::size_t>(v) * nb, xs.data() + static_cast<std::size_t>(v + 1) * nb,
                  moved.data());
        // Phase 2 sees the arrays of its own vector, as after func there.
        dm::reals_from_betas(listing, model, evaluation.context().transform, nbeta, moved.data(), parm.data(), beta.data(), design, 1, refresh ? 1 : 0);
        double f = static_cast<double>(sums[static_cast<std::size_t>(v)].loglike);
        finish_objective(evaluation, nbeta, moved, f, sums[static_cast<std::size_t>(v)].penalty, parm, beta, design);
        if (v == 0) {
          if (!base_known) f_base = f;
          base_known = true;
        } else {
          f_moved[first + v - 1] = f;
        }
      }
    } else {
      if (!base_known) {
        func(listing, model, nbeta, x, f_base, parm, beta, design);
        base_known = true;
      }
      for (int k = 0; k < m; ++k) {
        std::copy(xs.data() + static_cast<std::size_t>(k + 1) * nb, xs.data() + static_cast<std::size_t>(k + 2) * nb,
                  moved.data());
        func(listing, model, nbeta, moved, f_moved[first + k], parm, beta, design);
      }
    }
  }
}

void func_phase2(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
                 FArray<double, 2>& design, int nbeta, FArray<double, 1>& xbeta) {
  if (const Phase2Fn terms = ctx.model->routines.phase2) terms(ctx, f, parm, beta, design, nbeta, xbeta);
}

void funcg(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& grad,
           FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  if (nbeta < 1) {
    func(listing, model, nbeta, xbeta, f, parm, beta, design);
    return;
  }
  // The steps, and the moved vectors in the order the differences take them:
  // beta i + h (and then beta i - h for central differences), i = 1 .. n.
  const bool central = model.central_differences;
  std::vector<double> step(static_cast<std::size_t>(nbeta));
  for (int i = 1; i <= nbeta; ++i) {
    const double saved = xbeta(i);
    step[static_cast<std::size_t>(i - 1)] =
        central ? (model.deltax * 0.5) * (std::fabs(saved) + 1.0) : (std::fabs(saved) + 1.0) * model.deltax;
  }
  const int per_beta = central ? 2 : 1;
  std::vector<double> values(static_cast<std::size_t>(per_beta) * nbeta);
  auto move = [&](int k, double* x) {
    std::copy(xbeta.data(), xbeta.data() + nbeta, x);
    const int i = k / per_beta;
    const double h = step[static_cast<std::size_t>(i)];
    x[i] = k % per_beta == 0 ? xbeta.data()[i] + h : xbeta.data()[i] - h;
  };
  func_vectors(listing, model, nbeta, xbeta, per_beta * nbeta, move, f, values.data(), parm, beta, design);
  for (int i = 1; i <= nbeta; ++i) {
    const double h = step[static_cast<std::size_t>(i - 1)];
    if (!central)
      grad(i) = (values[static_cast<std::size_t>(i - 1)] - f) / h;
    else
      grad(i) = (values[static_cast<std::size_t>(2 * (i - 1))] - values[static_cast<std::size_t>(2 * (i - 1) + 1)]) /
                (h + h);
  }
}
