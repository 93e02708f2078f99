// The history sum at several beta vectors in one pass over the records.
//
// The records are split into the fixed chunks of func (chunk_records each);
// a chunk keeps one list of terms and one penalty per vector, and the chunk
// sums of each vector are added in chunk order, so every vector gets the
// bits that func at that vector alone gives, for any thread count.
//
// Work is shared between the vectors of a pass:
// - The reals of each vector are computed once; those of the rows with
//   individual covariates are computed per record, and for a moved vector
//   only where the move changes the row.
// - A record whose routine reads no real that a vector changes takes the
//   base vector's result (each routine declares what a record reads; one
//   that declares nothing reads every real). For live recaptures the
//   recursion of a moved vector also starts where the first changed real is
//   read, from the base vector's state there.
// - One parallel region per pass, not one per vector.
#include "likelihood/func_pass.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/status_module.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob001_kernel.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/compact_data.h"
#include "likelihood/func.h"
#include "likelihood/quad_sum.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace df = design_matrix_funcs_module;

namespace {

using Mask = std::uint64_t;  // one bit per vector of a pass
static_assert(pass_vectors <= 64);

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One term of the linear predictor of a row with individual covariates:
// the row's cell in `column` (from 0) is the record's covariate `covariate`
// (from 0), or the constant `value` when covariate < 0.
struct CovTerm {
  int column;
  int covariate;
  double value;
};

// What a pass needs of the model, found once per call.
struct Model {
  const compact_data::Layout* data = nullptr;
  ChprobFn routine = nullptr;
  ChprobReadsFn reads = nullptr;
  int nl = 0, nc = 0, noccas = 0, ngrps = 0;
  // Rows with individual covariates (reals from 0), their links and terms:
  // row q has terms cov_begin[q] .. cov_begin[q + 1] - 1.
  std::vector<int> cov_rows, cov_link, cov_begin;
  std::vector<CovTerm> cov_terms;
  // Live recaptures on the compact layout: survival and capture reals (from
  // 0) of group g, release f, step j at ((g - 1) * K + f) * K + j, K = noccas + 1.
  bool live = false;
  std::vector<int> phi, p;
  bool unequal = false;
  std::vector<float> interval;  // interval[j] = timint(j)
  int K() const { return noccas + 1; }
};

// The real (from 0) of cell (row, column) of matrix k of group g, or -1 when
// the matrix has no such cell or it holds no real of the model.
int pim_real(int k, int g, int row, int column, int nl) {
  const auto& pims = dm::pim2;
  if (!pims.allocated() || k > pims.ubound(1) || 1 < pims.lbound(2) || 1 > pims.ubound(2) || 1 < pims.lbound(3) ||
      1 > pims.ubound(3) || g < pims.lbound(4) || g > pims.ubound(4) || k < pims.lbound(1))
    return -1;
  const Pim& m = pims(k, 1, 1, g);
  if (!m.pimrows.allocated() || row < m.pimrows.lbound() || row > m.pimrows.ubound()) return -1;
  const auto& col = m.pimrows(row).col;
  if (!col.allocated() || column < col.lbound() || column > col.ubound()) return -1;
  const int real = col(column);
  return real >= 1 && real <= nl ? real - 1 : -1;
}

bool live_tables(Model& m) {
  const int K = m.K();
  m.phi.assign(static_cast<std::size_t>(m.ngrps) * K * K, 0);
  m.p.assign(m.phi.size(), 0);
  for (int g = 1; g <= m.ngrps; ++g)
    for (int f = 1; f < m.noccas; ++f)
      for (int j = f; j < m.noccas; ++j) {
        const std::size_t at = (static_cast<std::size_t>(g - 1) * K + f) * K + j;
        m.phi[at] = pim_real(1, g, f, j, m.nl);
        m.p[at] = pim_real(2, g, f, j, m.nl);
        if (m.phi[at] < 0 || m.p[at] < 0) return false;
      }
  // A record with steps but no release would read a row the matrices lack.
  for (int r = 0; r < m.data->nhist; ++r)
    if (m.data->first[static_cast<std::size_t>(r)] < 1 &&
        std::max(m.data->last_sampled[static_cast<std::size_t>(r)], m.data->last_live[static_cast<std::size_t>(r)]) >
            m.data->first[static_cast<std::size_t>(r)])
      return false;
  m.unequal = sm::timevy != 0;
  m.interval.assign(static_cast<std::size_t>(K), 1.0f);
  for (int j = 1; j < m.noccas; ++j) m.interval[static_cast<std::size_t>(j)] = dm::timint(j);
  return true;
}

bool covariate_rows(Model& m, const FArray<double, 2>& design) {
  if (sm::licovs == 0) return true;  // the reals of record 1 serve every record, as in func
  std::vector<int> fixed(static_cast<std::size_t>(m.nl), 0);
  for (int k = 1; k <= dm::nfixed; ++k) {
    const int r = dm::fixdex(k);
    if (r >= 1 && r <= m.nl) fixed[static_cast<std::size_t>(r - 1)] = 1;
  }
  // cell[row][column]: -1 a constant, else the covariate (from 0), the
  // last entry for a cell winning as in updatedm.
  std::vector<std::vector<int>> cell;
  std::vector<int> rows;
  for (int k = 1; k <= dm::nicovsused; ++k) {
    const int r = dm::designicovs(k, 1), c = dm::designicovs(k, 2), v = dm::designicovs(k, 3);
    if (r < 1 || r > m.nl || c < 1 || c > m.nc || v < 1 || v > m.data->nicovs) return false;
    if (fixed[static_cast<std::size_t>(r - 1)]) continue;  // the fixed value replaces the row's
    bool listed = false;  // func recomputes only the rows it lists for every record
    for (int q = 1; q <= df::numdmicrows; ++q) listed = listed || df::dmicrows(q) == r;
    if (!listed) return false;
    auto at = std::find(rows.begin(), rows.end(), r - 1);
    if (at == rows.end()) {
      rows.push_back(r - 1);
      cell.emplace_back(static_cast<std::size_t>(m.nc), -1);
      at = rows.end() - 1;
    }
    cell[static_cast<std::size_t>(at - rows.begin())][static_cast<std::size_t>(c - 1)] = v - 1;
  }
  for (std::size_t q = 0; q < rows.size(); ++q) {
    const int r = rows[q];
    if (!dm::link_has_value(dm::lindex(r + 1))) return false;
    m.cov_rows.push_back(r);
    m.cov_link.push_back(dm::lindex(r + 1));
    m.cov_begin.push_back(static_cast<int>(m.cov_terms.size()));
    // A constant 0 adds a zero of either sign to a sum that starts at +0:
    // it changes nothing while the scaled betas are finite.
    for (int c = 0; c < m.nc; ++c) {
      const int v = cell[q][static_cast<std::size_t>(c)];
      if (v >= 0)
        m.cov_terms.push_back({c, v, 0.0});
      else if (design(r + 1, c + 1) != 0.0)
        m.cov_terms.push_back({c, -1, design(r + 1, c + 1)});
    }
  }
  m.cov_begin.push_back(static_cast<int>(m.cov_terms.size()));
  return true;
}

bool model_of_pass(Model& m, const FArray<double, 2>& design) {
  if (df::numdmfuncs > 0 || (dm::nummlogit > 0 && sm::licovs != 0)) return false;
  m.data = compact_data::current();
  m.routine = dm::chprobpointer;
  if (!m.data || !m.routine) return false;
  m.nl = sm::nlogit;
  m.nc = sm::ncovs;
  m.noccas = m.data->noccas;
  m.ngrps = m.data->ngrps;
  if (m.nl < 1 || design.extent(1) < m.nl || design.extent(2) < m.nc) return false;
  m.reads = m.routine == chprob_routine(sm::dattyp) ? chprob_reads(sm::dattyp) : nullptr;
  if (!covariate_rows(m, design)) return false;
  m.live = m.routine == chprob001 && live_tables(m);
  return true;
}

// The vectors of one pass.
struct Vectors {
  int nv = 0;
  std::vector<double> reals;  // nv x nl: every real (rows with covariates: those of record 1)
  std::vector<double> sbeta;  // nv x nc: the scaled betas
  std::vector<Mask> changed;  // per real: the vectors that change it (never the base)
  Mask any = 0;               // the vectors that change some real
  // Live recaptures: per (g, f), the first step a vector changes, and the
  // vectors that change a step before e.
  std::vector<int> first;   // [((g - 1) * K + f) * 64 + v]
  std::vector<Mask> reach;  // [((g - 1) * K + f) * K + e]
};

bool vectors_of_pass(const Model& m, int nbeta, const double* x, int nv, FArray<double, 1>& parm,
                     FArray<double, 1>& beta, FArray<double, 2>& design, Vectors& vs) {
  const int nl = m.nl, nc = m.nc;
  const bool refresh = sm::licovs != 0;  // no design functions here
  vs.nv = nv;
  vs.reals.resize(static_cast<std::size_t>(nv) * nl);
  vs.sbeta.resize(static_cast<std::size_t>(nv) * nc);
  for (int v = 0; v < nv; ++v) {
    // The transform func makes of each vector, in the same order.
    dm::tranlg(nbeta, x + static_cast<std::ptrdiff_t>(v) * nbeta, parm.data(), beta.data(), design, 1, refresh ? 1 : 0);
    std::copy(parm.data(), parm.data() + nl, vs.reals.begin() + static_cast<std::ptrdiff_t>(v) * nl);
    for (int c = 0; c < nc; ++c) vs.sbeta[static_cast<std::size_t>(v) * nc + c] = beta.data()[c] * dm::scalefactor(c + 1);
  }
  if (!m.cov_rows.empty())
    for (double b : vs.sbeta)
      if (!std::isfinite(b)) return false;
  vs.changed.assign(static_cast<std::size_t>(nl), 0);
  std::vector<Mask> column(static_cast<std::size_t>(nc), 0);
  for (int v = 1; v < nv; ++v) {
    const Mask bit = Mask{1} << v;
    for (int r = 0; r < nl; ++r)
      if (!same_bits(vs.reals[static_cast<std::size_t>(v) * nl + r], vs.reals[static_cast<std::size_t>(r)]))
        vs.changed[static_cast<std::size_t>(r)] |= bit;
    for (int c = 0; c < nc; ++c)
      if (!same_bits(vs.sbeta[static_cast<std::size_t>(v) * nc + c], vs.sbeta[static_cast<std::size_t>(c)]))
        column[static_cast<std::size_t>(c)] |= bit;
  }
  // A row with covariates changes, for some record, with every beta of its terms.
  for (std::size_t q = 0; q < m.cov_rows.size(); ++q) {
    Mask mask = 0;
    for (int t = m.cov_begin[q]; t < m.cov_begin[q + 1]; ++t)
      mask |= column[static_cast<std::size_t>(m.cov_terms[static_cast<std::size_t>(t)].column)];
    vs.changed[static_cast<std::size_t>(m.cov_rows[q])] = mask;
  }
  vs.any = 0;
  for (Mask c : vs.changed) vs.any |= c;
  if (m.live && nv > 1) {
    const int K = m.K();
    vs.first.assign(static_cast<std::size_t>(m.ngrps) * K * 64, K);
    vs.reach.assign(static_cast<std::size_t>(m.ngrps) * K * K, 0);
    for (int g = 1; g <= m.ngrps; ++g)
      for (int f = 1; f < m.noccas; ++f) {
        const std::size_t gf = static_cast<std::size_t>(g - 1) * K + f;
        Mask seen = 0;
        for (int j = f; j < m.noccas; ++j) {
          const Mask step = vs.changed[static_cast<std::size_t>(m.phi[gf * K + j])] |
                            vs.changed[static_cast<std::size_t>(m.p[gf * K + j])];
          for (Mask fresh = step & ~seen; fresh != 0; fresh &= fresh - 1)
            vs.first[gf * 64 + static_cast<std::size_t>(std::countr_zero(fresh))] = j;
          seen |= step;
          vs.reach[gf * K + j + 1] = seen;
        }
      }
  }
  return true;
}

// Work space of one thread for one pass.
struct Work {
  std::vector<double> reals;  // nv x nl: the reals each vector sees for the current record
  std::vector<double> cov0;   // the base vector's covariate rows for the current record
  std::vector<double> trail;  // the base vector's recursion state before each step
  std::vector<int> reads;     // a routine's declaration
  std::vector<float> n;       // nv x capacity: the terms of each vector in the chunk
  std::vector<double> logp;
  std::vector<int> count;
  std::vector<double> penalty;
  int capacity = 0;
};

double linear_predictor(const Model& m, std::size_t q, const double* covariates, const double* sbeta) {
  double sum = 0.0;
  for (int t = m.cov_begin[q]; t < m.cov_begin[q + 1]; ++t) {
    const CovTerm& term = m.cov_terms[static_cast<std::size_t>(t)];
    const double cell = term.covariate >= 0 ? covariates[term.covariate] : term.value;
    sum += cell * sbeta[term.column];
  }
  return sum;
}

void sum_chunk(const Model& m, const Vectors& vs, int first_record, int last_record, Work& w, HistorySums* out) {
  const int nv = vs.nv, nl = m.nl, nc = m.nc, G = m.ngrps, K = m.K();
  const compact_data::Layout& data = *m.data;
  // Room for every term of the chunk.
  int terms = 0;
  for (int i = first_record; i <= last_record; ++i)
    for (int g = 0; g < G; ++g) {
      const std::size_t at = static_cast<std::size_t>(i - 1) * G + g;
      terms += (data.observed[at] > 0.0f) + (data.lost[at] > 0.0f);
    }
  if (terms > w.capacity) {
    w.capacity = terms;
    w.n.resize(static_cast<std::size_t>(nv) * terms);
    w.logp.resize(w.n.size());
  }
  std::fill(w.count.begin(), w.count.end(), 0);
  std::fill(w.penalty.begin(), w.penalty.end(), 0.0);
  auto add = [&](int v, float n, double logp, double penalty) {
    const std::size_t at = static_cast<std::size_t>(v) * w.capacity + w.count[static_cast<std::size_t>(v)]++;
    w.n[at] = n;
    w.logp[at] = logp;
    w.penalty[static_cast<std::size_t>(v)] += penalty;
  };
  const std::size_t ncov = m.cov_rows.size();
  Mask cov_any = 0;
  for (std::size_t q = 0; q < ncov; ++q) cov_any |= vs.changed[static_cast<std::size_t>(m.cov_rows[q])];
  auto& pen = sm::penlty;

  for (int i = first_record; i <= last_record; ++i) {
    const std::size_t r = static_cast<std::size_t>(i - 1);
    // The covariate rows: the base's for this record, and every moved
    // vector's where its move changes the row (func computes them all, so
    // the same floating-point flags are raised).
    Mask ready = 1;  // vectors whose reals are this record's
    if (ncov > 0) {
      const double* covariates = data.covariates.data() + r * static_cast<std::size_t>(data.nicovs);
      for (std::size_t q = 0; q < ncov; ++q) {
        const double value = dm::link_real(m.cov_link[q], linear_predictor(m, q, covariates, vs.sbeta.data()));
        w.cov0[q] = value;
        w.reals[static_cast<std::size_t>(m.cov_rows[q])] = value;
        for (Mask todo = vs.changed[static_cast<std::size_t>(m.cov_rows[q])]; todo != 0; todo &= todo - 1) {
          const int v = std::countr_zero(todo);
          w.reals[static_cast<std::size_t>(v) * nl + m.cov_rows[q]] = dm::link_real(
              m.cov_link[q], linear_predictor(m, q, covariates, vs.sbeta.data() + static_cast<std::size_t>(v) * nc));
        }
      }
    } else {
      ready = ~Mask{0};
    }
    auto make_ready = [&](int v) {
      if ((ready >> v) & 1) return;
      for (std::size_t q = 0; q < ncov; ++q)
        if (!((vs.changed[static_cast<std::size_t>(m.cov_rows[q])] >> v) & 1))
          w.reals[static_cast<std::size_t>(v) * nl + m.cov_rows[q]] = w.cov0[q];
      ready |= Mask{1} << v;
    };

    const int f = data.first[r];
    for (int g = 1; g <= G; ++g) {
      for (int lost = 0; lost <= 1; ++lost) {
        const std::size_t at = r * G + static_cast<std::size_t>(g - 1);
        const float n = lost == 0 ? data.observed[at] : data.lost[at];
        if (!(n > 0.0f)) continue;
        ChprobResult base{};
        double base_penalty = 0.0;
        Mask redo = 0;  // the vectors that change a real this history reads
        if (m.live) {
          const int e = lost != 0 ? data.last_live[r] : data.last_sampled[r];
          double p = 1.0;
          const std::size_t gf = static_cast<std::size_t>(g - 1) * K + std::max(f, 0);
          if (f < e) {
            const int* phi = m.phi.data() + gf * K;
            const int* pc = m.p.data() + gf * K;
            const char* codes = data.codes.data() + r * static_cast<std::size_t>(data.noccas);
            double a = 1.0, d = 0.0;
            live_recapture_steps(
                f, e, [phi](int j) { return phi[j]; }, [pc](int j) { return pc[j]; },
                [codes](int j) { return codes[j]; }, [&m](int j) { return m.interval[static_cast<std::size_t>(j)]; },
                m.unequal, w.reals.data(), a, d, nv > 1 ? w.trail.data() : nullptr);
            p = a + d;
            if (nv > 1) redo = vs.reach[gf * K + e];
          }
          base = live_recapture_result(p);
          base_penalty = (0.0 + bound_penalty(base.p)) + 0.0;  // as func adds a call's penalties
          add(0, n, base.logp, base_penalty);
          for (int v = 1; v < nv; ++v) {
            if (!((redo >> v) & 1)) {
              add(v, n, base.logp, base_penalty);
              continue;
            }
            make_ready(v);
            const int j0 = vs.first[gf * 64 + static_cast<std::size_t>(v)];
            const int* phi = m.phi.data() + gf * K;
            const int* pc = m.p.data() + gf * K;
            const char* codes = data.codes.data() + r * static_cast<std::size_t>(data.noccas);
            double a = w.trail[2 * static_cast<std::size_t>(j0)], d = w.trail[2 * static_cast<std::size_t>(j0) + 1];
            live_recapture_steps(
                j0, e, [phi](int j) { return phi[j]; }, [pc](int j) { return pc[j]; },
                [codes](int j) { return codes[j]; }, [&m](int j) { return m.interval[static_cast<std::size_t>(j)]; },
                m.unequal, w.reals.data() + static_cast<std::size_t>(v) * nl, a, d);
            const ChprobResult moved = live_recapture_result(a + d);
            add(v, n, moved.logp, (0.0 + bound_penalty(moved.p)) + 0.0);
          }
          continue;
        }
        // Any other routine, through its pointer on the general records.
        const std::span<const Cell2> h = dm::encounters(i).enc_hist.span();
        pen = {0.0, 0.0};
        base = m.routine(h, i, g, lost, w.reals.data());
        base_penalty = pen[0] + bound_penalty(base.p) + pen[1];
        add(0, n, base.logp, base_penalty);
        if (nv == 1) continue;
        redo = vs.any;
        if (m.reads) {
          const int listed = m.reads(h, g, lost, w.reads);
          if (listed <= static_cast<int>(w.reads.size())) {
            redo = 0;
            for (int k = 0; k < listed; ++k) {
              const int real = w.reads[static_cast<std::size_t>(k)];
              redo |= real >= 1 && real <= nl ? vs.changed[static_cast<std::size_t>(real - 1)] : vs.any;
            }
          }
        }
        for (int v = 1; v < nv; ++v) {
          if (!((redo >> v) & 1)) {
            add(v, n, base.logp, base_penalty);
            continue;
          }
          make_ready(v);
          pen = {0.0, 0.0};
          const ChprobResult moved = m.routine(h, i, g, lost, w.reals.data() + static_cast<std::size_t>(v) * nl);
          add(v, n, moved.logp, pen[0] + bound_penalty(moved.p) + pen[1]);
        }
      }
    }
  }
  for (int v = 0; v < nv; ++v) {
    bool rounded = false;
    const std::size_t at = static_cast<std::size_t>(v) * w.capacity;
    out[v].loglike = quad_sum_of(w.n.data() + at, w.logp.data() + at, static_cast<std::size_t>(w.count[static_cast<std::size_t>(v)]), rounded);
    if (rounded) std::feraiseexcept(FE_INEXACT);
    out[v].penalty = w.penalty[static_cast<std::size_t>(v)];
  }
}

void start_work(const Model& m, const Vectors& vs, Work& w) {
  w.reals = vs.reals;
  w.cov0.assign(m.cov_rows.size(), 0.0);
  w.trail.assign(2 * static_cast<std::size_t>(m.K()), 0.0);
  w.reads.assign(4 * static_cast<std::size_t>(m.noccas + m.nl), 0);
  w.count.assign(static_cast<std::size_t>(vs.nv), 0);
  w.penalty.assign(static_cast<std::size_t>(vs.nv), 0.0);
  w.capacity = 0;
}

}  // namespace

bool history_sums(int nbeta, const double* x, int nv, FArray<double, 1>& parm, FArray<double, 1>& beta,
                  FArray<double, 2>& design, HistorySums* sums) {
  Model m;
  if (nv < 1 || nv > pass_vectors || !model_of_pass(m, design)) return false;
  Vectors vs;
  if (!vectors_of_pass(m, nbeta, x, nv, parm, beta, design, vs)) return false;

  const int n = sm::nhist;
  const int chunks = (n + chunk_records - 1) / chunk_records;
  std::vector<HistorySums> chunk_sums(static_cast<std::size_t>(chunks) * nv);
  auto run = [&](Work& w, int c) {
    const int first = c * chunk_records + 1;
    sum_chunk(m, vs, first, std::min(n, first + chunk_records - 1), w, &chunk_sums[static_cast<std::size_t>(c) * nv]);
  };
  // With fewer chunks than threads the pass runs on the calling thread:
  // waking the others would cost more than it saves.
  if (sm::num_threads <= 1 || chunks < sm::num_threads) {
    Work w;
    start_work(m, vs, w);
    for (int c = 0; c < chunks; ++c) run(w, c);
  } else {
    // Floating-point flags are per thread: each worker starts clean and
    // hands what it raised to the calling thread, which raises them again.
    const int raised_before = std::fetestexcept(FE_ALL_EXCEPT);
    int raised_in_region = 0;
#pragma omp parallel reduction(| : raised_in_region)
    {
      std::feclearexcept(FE_ALL_EXCEPT);
      Work w;
      start_work(m, vs, w);
#pragma omp for schedule(dynamic, 1)
      for (int c = 0; c < chunks; ++c) run(w, c);
      raised_in_region |= std::fetestexcept(FE_ALL_EXCEPT);
    }
    std::feraiseexcept(raised_before | raised_in_region);
  }
  for (int v = 0; v < nv; ++v) {
    __float128 total = 0;
    double penalty = 0.0;
    for (int c = 0; c < chunks; ++c) {
      const HistorySums& s = chunk_sums[static_cast<std::size_t>(c) * nv + v];
      total += s.loglike;
      penalty += s.penalty;
    }
    sums[v] = {total, penalty};
  }
  return true;
}
