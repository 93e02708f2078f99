// The information matrix of the free betas by the four variance methods, the
// table of history probabilities at the estimates and the Jacobian diagnostic.
#include "estimate/varmat.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/timing_module.h"
#include "estimate/estimable.h"
#include "base/allocation.h"
#include "likelihood/chprob.h"
#include "likelihood/evaluation.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "numerics/linpack.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The real parameters of record i at the current betas.
void reals_for(base::Listing& listing, const model::Model& model, model::TransformWork& transform, int i, int nbeta, FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 1>& beta,
               FArray<double, 2>& design) {
  dm::reals_from_betas(listing, model, transform, nbeta, betast.data(), parm.data(), beta.data(), design, i, 1);
}

double probability(ChprobContext& ctx, int i, int g, int lost, const FArray<double, 1>& parm) {
  return ctx.model->routines.chprob(ctx, ctx.data->encounters(i).enc_hist.span(), i, g, lost, parm.data()).p;
}

void probability_table(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 3>& cellpr, FArray<double, 1>& betast,
                       FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  model::TransformWork transform;  // the transform of this computation's records
  const input::DataSet& data = model.data();
  const int n = data.nhist;
  const bool per_record = model.licovs != 0;
  // Record i's cells at the reals given (its own where it has covariates,
  // from a full transform, so they do not depend on the records before it).
  auto cells = [&](ChprobContext& ctx, const double* reals, int i) {
    const Encounter_data& rec = data.encounters(i);
    const ChprobFn chprob = model.routines.chprob;
    const auto h = rec.enc_hist.span();
    for (int g = 1; g <= data.ngrps; ++g) {
      cellpr(1, g, i) = chprob(ctx, h, i, g, 0, reals).p;
      cellpr(2, g, i) = rec.lost_on_capture(g) > 0.0f ? chprob(ctx, h, i, g, 1, reals).p : 0.0;
    }
  };
  Evaluation evaluation(listing, model);
  if (n < 1) return;
  // Record i on the caller's arrays, as a loop over the records takes it.
  auto on_caller = [&](int i) {
    if (i == 1 || per_record) reals_for(listing, model, transform, i, nbeta, betast, parm, beta, design);
    cells(evaluation.context(), parm.data(), i);
  };
  on_caller(1);
  // The records but the last shared among the threads (the calling thread
  // alone while that looks too cheap to wake the others), each thread with
  // its own copy of the transform's arrays; the last on the caller's, which
  // are left as a loop over the records leaves them.
  int next = 2;
  if (evaluation.threads() > 1 && n > 2) {
    next = alone_while_cheap(2, n, on_caller);
    if (next < n) {
      evaluation.on_all_threads([&] {
        EvaluationThread& t = evaluation.this_thread();
        model::TransformWork mine;
        if (per_record) {
          t.design = design;
          t.beta.assign(beta.begin(), beta.end());
          t.parm.assign(parm.begin(), parm.end());
        }
#pragma omp for schedule(dynamic, 4)
        for (int i = next; i < n; ++i) {
          if (per_record)
            dm::reals_from_betas(listing, model, mine, nbeta, betast.data(), t.parm.data(), t.beta.data(), t.design, i, 1);
          cells(t.call, per_record ? t.parm.data() : parm.data(), i);
        }
      });
      next = n;
    }
  }
  for (int i = next; i <= n; ++i) on_caller(i);
}

// OBSERVED: the cross-product of the per-cell score vectors.
void observed_information(base::Listing& listing, const model::Model& model, int n, FArray<double, 1>& h, const FArray<double, 3>& cellpr,
                          FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 1>& beta,
                          FArray<double, 2>& design) {
  model::TransformWork transform;  // the transform of this computation's records
  const input::DataSet& data = model.data();
  ChprobContext ctx;  // the history probabilities are computed one at a time
  ctx.bind(listing, model);
  FArray<double, 3> part;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of PART.", [&] { part.allocate(2, data.ngrps, n); }))
    return;
  for (int i = 1; i <= data.nhist; ++i) {
    const Encounter_data& rec = data.encounters(i);
    for (int j = 1; j <= n; ++j) {
      const double b = betast(j);
      // Relative step for a beta of size 1 or more; written as the
      // difference of two products, deltax*b is rounded as b is.
      const double t = std::fabs(b) < 1.0 ? model.deltax : b - (1.0 - model.deltax) * b;
      betast(j) = b + t;
      reals_for(listing, model, transform, i, n, betast, parm, beta, design);
      for (int g = 1; g <= data.ngrps; ++g) {
        part(1, g, j) = rec.observed(g) > 0.0f ? probability(ctx, i, g, 0, parm) : 0.0;
        part(2, g, j) = rec.lost_on_capture(g) > 0.0f ? probability(ctx, i, g, 1, parm) : 0.0;
      }
      betast(j) = b - t;
      reals_for(listing, model, transform, i, n, betast, parm, beta, design);
      for (int g = 1; g <= data.ngrps; ++g) {
        part(1, g, j) = rec.observed(g) > 0.0f ? (part(1, g, j) - probability(ctx, i, g, 0, parm)) / (2.0 * t) : 0.0;
        part(2, g, j) =
            rec.lost_on_capture(g) > 0.0f ? (part(2, g, j) - probability(ctx, i, g, 1, parm)) / (2.0 * t) : 0.0;
      }
      betast(j) = b;
    }
    // A cell whose probability squares to zero has no score that can be
    // formed; it adds nothing instead of an infinity.
    int m = 0;
    for (int j = 1; j <= n; ++j)
      for (int k = j; k <= n; ++k) {
        ++m;
        for (int g = 1; g <= data.ngrps; ++g) {
          const double n_obs = rec.observed(g), n_lost = rec.lost_on_capture(g);
          if (n_obs > 0.0) {
            const double p2 = cellpr(1, g, i) * cellpr(1, g, i);
            if (p2 != 0.0) h(m) += n_obs * part(1, g, j) * part(1, g, k) / p2;
          }
          if (n_lost > 0.0) {
            const double p2 = cellpr(2, g, i) * cellpr(2, g, i);
            if (p2 != 0.0) h(m) += n_lost * part(2, g, j) * part(2, g, k) / p2;
          }
        }
      }
  }
}

// EXPECTED: the expected information of the multinomial cells of each
// release cohort. The cells of a cohort that are not recorded are lumped into
// one remainder cell per run of consecutive records with the same first
// occasion.
void expected_information(base::Listing& listing, const model::Model& model, int n, FArray<double, 1>& h, const FArray<double, 3>& cellpr,
                          FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 1>& beta,
                          FArray<double, 2>& design) {
  model::TransformWork transform;  // the transform of this computation's records
  const input::DataSet& data = model.data();
  ChprobContext ctx;  // the history probabilities are computed one at a time
  ctx.bind(listing, model);
  const int G = data.ngrps;
  FArray<double, 3> part;
  FArray<double, 2> sumpart;
  FArray<double, 1> sumprob;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of SUMPART.", [&] {
        part.allocate(2, G, n);
        sumpart.allocate(G, n);
        sumprob.allocate(G);
      }))
    return;
  // The step is also the floor of a probability that enters a quotient.
  const double d = model.deltax;
  auto add_pairs = [&](auto&& term) {
    int m = 0;
    for (int j = 1; j <= n; ++j)
      for (int k = j; k <= n; ++k) {
        ++m;
        for (int g = 1; g <= G; ++g) h(m) += term(g, j, k);
      }
  };

  bool run_open = false;
  int run_first = 0, run_stratum = 0;
  auto close_run = [&] {
    add_pairs([&](int g, int j, int k) {
      const double rest = 1.0 - sumprob(g);
      if (!(d < rest)) return 0.0;
      return static_cast<double>(data.u(run_first, g, run_stratum)) * sumpart(g, j) * sumpart(g, k) / rest;
    });
    sumpart.fill(0.0);
    sumprob.fill(0.0);
  };

  for (int i = 1; i <= data.nhist; ++i) {
    const Encounter_data& rec = data.encounters(i);
    const int f = input::first1(data, rec.enc_hist.span());
    // A record without a live encounter, or whose first code has no place in
    // the tallies, belongs to no release cohort: no count of trials exists
    // for it, so it adds nothing and leaves the run in progress open.
    if (f < 1 || f > data.u.extent(1)) continue;
    const auto pos = data.strata.find(rec.enc_hist(f)[0]);
    const int s = pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
    if (s < 1 || s > data.u.extent(3)) continue;

    for (int j = 1; j <= n; ++j) {
      const double b = betast(j);
      betast(j) = b + d;
      reals_for(listing, model, transform, i, n, betast, parm, beta, design);
      for (int g = 1; g <= G; ++g) {
        part(1, g, j) = probability(ctx, i, g, 0, parm);
        part(2, g, j) = rec.lost_on_capture(g) > 0.0f ? probability(ctx, i, g, 1, parm) : 0.0;
      }
      betast(j) = b - d;
      reals_for(listing, model, transform, i, n, betast, parm, beta, design);
      for (int g = 1; g <= G; ++g) {
        part(1, g, j) = (part(1, g, j) - probability(ctx, i, g, 0, parm)) / (2.0 * d);
        if (rec.lost_on_capture(g) > 0.0f)
          part(2, g, j) = (part(2, g, j) - probability(ctx, i, g, 1, parm)) / (2.0 * d);
      }
      betast(j) = b;
    }
    add_pairs([&](int g, int j, int k) {
      double x = 0.0;
      if (d < cellpr(1, g, i))
        x += static_cast<double>(data.u(f, g, s)) * part(1, g, j) * part(1, g, k) / cellpr(1, g, i);
      if (d < cellpr(2, g, i))
        x += static_cast<double>(data.ul(f, g, s)) * part(2, g, j) * part(2, g, k) / cellpr(2, g, i);
      return x;
    });

    if (run_open && f != run_first) close_run();
    if (!run_open || f != run_first) {
      // The remainder of a run is weighted by the release count of the
      // run's own occasion and stratum (those of its first record).
      run_open = true;
      run_first = f;
      run_stratum = s;
    }
    for (int g = 1; g <= G; ++g) {
      sumprob(g) += cellpr(1, g, i);
      for (int j = 1; j <= n; ++j) sumpart(g, j) += part(1, g, j);
    }
  }
  if (run_open) close_run();
}

// 2NDPART: finite-difference second derivatives of the objective, halved.
// The 1 + 2n(n+1) evaluations are those of the plain loop (for each beta j
// four moves of j alone, then four of j and each later k), computed in
// passes over the records that serve many moved vectors at once.
void second_differences(base::Listing& listing, const model::Model& model, int n, FArray<double, 1>& h, FArray<double, 1>& betast,
                        FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  // The square root of the step factor: the balance of truncation and
  // rounding error for a second difference.
  const double root = std::sqrt(model.deltax);
  const int pairs = n * (n - 1) / 2;
  const std::string name = model.name.substr(0, 80);
  // Each moved vector moves beta j to xj and, for a pair, beta k to xk;
  // `pair` numbers the first vector of each pair (from 1), 0 elsewhere.
  struct Move {
    int j, k, pair;
    double xj, xk;
  };
  std::vector<Move> moves;
  std::vector<double> step(static_cast<std::size_t>(n) + 1);
  for (int j = 1; j <= n; ++j) step[static_cast<std::size_t>(j)] = (std::fabs(betast(j)) + 1.0) * root;
  int q = 0;
  for (int j = 1; j <= n; ++j) {
    const double bj = betast(j), tj = step[static_cast<std::size_t>(j)];
    for (double xj : {(bj + tj) + tj, bj + tj, bj - tj, (bj - tj) - tj}) moves.push_back({j, 0, 0, xj, 0.0});
    for (int k = j + 1; k <= n; ++k) {
      const double bk = betast(k), tk = step[static_cast<std::size_t>(k)];
      ++q;
      moves.push_back({j, k, q, bj + tj, bk + tk});
      moves.push_back({j, k, 0, bj + tj, bk - tk});
      moves.push_back({j, k, 0, bj - tj, bk + tk});
      moves.push_back({j, k, 0, bj - tj, bk - tk});
    }
  }
  auto move = [&](int index, double* x) {
    const Move& mv = moves[static_cast<std::size_t>(index)];
    std::copy(betast.data(), betast.data() + n, x);
    x[mv.j - 1] = mv.xj;
    if (mv.k > 0) x[mv.k - 1] = mv.xk;
  };
  // The progress text before each pair, as its vectors come up.
  int shown = -1;
  auto progress = [&](int first, int count) {
    for (int index = first; index < first + count; ++index) {
      const int pair = moves[static_cast<std::size_t>(index)].pair;
      if (pair == 0) continue;
      const int percent = static_cast<int>(
          static_cast<double>(static_cast<float>(100 * pair) / static_cast<float>(pairs)) + 0.5);
      if (percent > shown) {
        shown = percent;
        listing.outtext(name + " VC Matrix: " + sm::adjustfmt(percent) + "% done.");
      }
    }
  };
  std::vector<double> value(moves.size());
  double f0 = 0.0;
  func_vectors(listing, model, n, betast, static_cast<int>(moves.size()), move, f0, value.data(), parm, beta, design, progress);

  std::size_t at = 0;
  int m = 0;
  for (int j = 1; j <= n; ++j) {
    const double tj = step[static_cast<std::size_t>(j)];
    const double fp2 = value[at], fp1 = value[at + 1], fm1 = value[at + 2], fm2 = value[at + 3];
    at += 4;
    ++m;
    h(m) = (16.0 * fp1 - fp2 - 30.0 * f0 + 16.0 * fm1 - fm2) / (2.0 * (tj * 12.0 * tj));
    for (int k = j + 1; k <= n; ++k) {
      const double tk = step[static_cast<std::size_t>(k)];
      const double fpp = value[at], fpm = value[at + 1], fmp = value[at + 2], fmm = value[at + 3];
      at += 4;
      ++m;
      h(m) = (fpp - fpm - fmp + fmm) / (2.0 * (tj * 4.0 * tk));
    }
  }
}

}  // namespace

void varmat(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& h, FArray<double, 3>& cellpr,
            FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  model::TransformWork transform;  // the transform of this computation's records
  const int n = std::max(nbeta, 0);
  const int packed = n * (n + 1) / 2;
  if (model.debug) varmat_jacobian(listing, model, n, betast, parm, beta, design);
  probability_table(listing, model, n, cellpr, betast, parm, beta, design);

  if (model.variance_procedure == 1) {
    for (int m = 1; m <= packed; ++m) h(m) *= 0.5;
    return;
  }
  for (int m = 1; m <= packed; ++m) h(m) = 0.0;
  switch (model.variance_procedure) {
    case 2:
      observed_information(listing, model, n, h, cellpr, betast, parm, beta, design);
      break;
    case 3:
      expected_information(listing, model, n, h, cellpr, betast, parm, beta, design);
      break;
    default:
      second_differences(listing, model, n, h, betast, parm, beta, design);
      break;
  }
  reals_for(listing, model, transform, 1, n, betast, parm, beta, design);
}

void varmat_jacobian(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& betast, FArray<double, 1>& parm,
                     FArray<double, 1>& beta, FArray<double, 2>& design) {
  model::TransformWork transform;  // the transform of this computation's records
  const input::DataSet& data = model.data();
  if (nbeta < 1) return;  // no derivative to take
  const int G = data.ngrps, N = data.nhist;
  const int m = nbeta * G;
  const timing_module::PhaseClock clock;
  FArray<double, 2> part1, jacob;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of JACOB and PART1.", [&] {
        part1.allocate(N, G);
        jacob.allocate(N, m);
      }))
    return;

  // The probabilities of every history observed in a group, at the current betas.
  ChprobContext ctx;
  ctx.bind(listing, model);
  auto observed_probabilities = [&](auto&& store) {
    if (model.licovs == 0) reals_for(listing, model, transform, 1, nbeta, betast, parm, beta, design);
    for (int i = 1; i <= N; ++i) {
      if (model.licovs != 0) reals_for(listing, model, transform, i, nbeta, betast, parm, beta, design);
      for (int g = 1; g <= G; ++g)
        if (data.encounters(i).observed(g) > 0.0f) store(i, g, probability(ctx, i, g, 0, parm));
    }
  };
  for (int j = 1; j <= nbeta; ++j) {
    const double b = betast(j);
    const double t = 0.5 * model.deltax * (std::fabs(b) + 1.0);
    part1.fill(0.0);
    betast(j) = b + t;
    observed_probabilities([&](int i, int g, double p) { part1(i, g) = p; });
    betast(j) = b - t;
    observed_probabilities(
        [&](int i, int g, double p) { jacob(i, (g - 1) * nbeta + j) = (part1(i, g) - p) / (2.0 * t); });
    betast(j) = b;
  }
  part1.deallocate();

  FArray<double, 2> jacobx;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of JACOBX.", [&] { jacobx.allocate(m, m); })) return;
  for (int a = 1; a <= m; ++a)
    for (int c = a; c <= m; ++c) {
      double sum = 0.0;
      for (int i = 1; i <= N; ++i) sum += jacob(i, a) * jacob(i, c);
      jacobx(a, c) = sum;
      jacobx(c, a) = sum;
    }
  jacob.deallocate();

  FArray<double, 1> s, e, work;
  FArray<double, 2> umat, v;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of S, V, UMAT, and WORK.", [&] {
        s.allocate(m);
        e.allocate(m);
        umat.allocate(m, m);
        v.allocate(m, m);
        work.allocate(m);
      }))
    return;
  int info = 0;
  numerics::dsvdc(jacobx.data(), m, m, m, s.data(), e.data(), umat.data(), m, v.data(), m, work.data(), 11, info);
  if (info != 0) listing.warnum("returned from DSVDC in JACOBIAN.", info);
  jacobx.deallocate();
  umat.deallocate();
  e.deallocate();
  work.deallocate();
  v.deallocate();

  listing.linchk(nbeta / 5 + 2);
  listing.sysout.put("(1x,a,a,a)", "Jacobian S Vector ", model.name, ":");
  listing.sysout.put("(1x,5G14.7)", std::vector<double>(s.begin(), s.begin() + nbeta));
  const auto t = clock.end_timing();
  listing.sysout.put("(1x,9a)", "Jacobian Time to compute number of parameters was ", t[0], " ", t[1],
                 " and System Time was ", t[2], " ", t[3], ".");
  listing.syscrn.put("(1x,9a)", "Jacobian Time to compute number of parameters was ", t[0], " ", t[1],
                 " and System Time was ", t[2], " ", t[3], ".");

  listing.linchk(nbeta / 5 + 2);
  // With one beta there is no ratio among the values shown: the count is 1.
  int count = nbeta;
  if (nbeta >= 2) {
    const GapScan g = gap_scan(s, nbeta);
    listing.sysout.put("(1x,a,g14.7,2(a,1x,'(',i0,'/',i0,') = ',g14.7))", "Ratio Threshold = ", sm::ratiothresh,
                   "  Max Gap", g.max_pos, g.max_pos + 1, g.max_ratio, "  Next Max Gap", g.next_pos, g.next_pos + 1,
                   g.next_ratio);
    count = gap_count(g, nbeta, sm::ratiothresh);
  }
  listing.sysout.put("(1x,a,a,a,i0,a)", "Jacobian number of estimated Parameters ", model.name, " = ", count,
                 std::string(10, ' '));
}
