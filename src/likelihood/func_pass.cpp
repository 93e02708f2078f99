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
#include <span>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"
#include "likelihood/live_recaptures_kernel.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/compact_data.h"
#include "likelihood/evaluation.h"
#include "likelihood/func.h"
#include "likelihood/quad_sum.h"
#include "model/data_module.h"
#include "model/design.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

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
  const model::Model* model = nullptr;  // the model of the objective
  const compact_data::Layout* data = nullptr;
  ChprobFn routine = nullptr;
  ChprobReadsFn reads = nullptr;
  int nl = 0, nc = 0, noccas = 0, ngrps = 0;
  // Rows with individual covariates (reals from 0), their links and terms:
  // row q has terms cov_begin[q] .. cov_begin[q + 1] - 1.
  std::vector<int> cov_rows, cov_begin;
  std::vector<sm::Link> cov_link;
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
int pim_real(const model::Pims& pims, int k, int g, int row, int column, int nl) {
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

bool live_tables(const model::Pims& pims, const input::DataSet& data, Model& m) {
  const int K = m.K();
  m.phi.assign(static_cast<std::size_t>(m.ngrps) * K * K, 0);
  m.p.assign(m.phi.size(), 0);
  for (int g = 1; g <= m.ngrps; ++g)
    for (int f = 1; f < m.noccas; ++f)
      for (int j = f; j < m.noccas; ++j) {
        const std::size_t at = (static_cast<std::size_t>(g - 1) * K + f) * K + j;
        m.phi[at] = pim_real(pims, 1, g, f, j, m.nl);
        m.p[at] = pim_real(pims, 2, g, f, j, m.nl);
        if (m.phi[at] < 0 || m.p[at] < 0) return false;
      }
  // A record with steps but no release would read a row the matrices lack.
  for (int r = 0; !m.data->all_released && r < m.data->nhist; ++r)
    if (m.data->first[static_cast<std::size_t>(r)] < 1 &&
        std::max(m.data->last_sampled[static_cast<std::size_t>(r)], m.data->last_live[static_cast<std::size_t>(r)]) >
            m.data->first[static_cast<std::size_t>(r)])
      return false;
  m.unequal = data.timevy != 0;
  m.interval.assign(static_cast<std::size_t>(K), 1.0f);
  for (int j = 1; j < m.noccas; ++j) m.interval[static_cast<std::size_t>(j)] = data.timint(j);
  return true;
}

bool covariate_rows(Model& m, const FArray<double, 2>& design) {
  const model::Model& model = *m.model;
  if (model.licovs == 0) return true;  // the reals of record 1 serve every record, as in func
  std::vector<int> fixed(static_cast<std::size_t>(m.nl), 0);
  for (int k = 1; k <= model.nfixed; ++k) {
    const int r = model.fixdex(k);
    if (r >= 1 && r <= m.nl) fixed[static_cast<std::size_t>(r - 1)] = 1;
  }
  // cell[row][column]: -1 a constant, else the covariate (from 0), the
  // last entry for a cell winning as in updatedm.
  std::vector<std::vector<int>> cell;
  std::vector<int> rows;
  for (int k = 1; k <= model.nicovsused; ++k) {
    const int r = model.designicovs(k, 1), c = model.designicovs(k, 2), v = model.designicovs(k, 3);
    if (r < 1 || r > m.nl || c < 1 || c > m.nc || v < 1 || v > m.data->nicovs) return false;
    if (fixed[static_cast<std::size_t>(r - 1)]) continue;  // the fixed value replaces the row's
    bool listed = false;  // func recomputes only the rows it lists for every record
    for (int q = 1; q <= model.design.record_row_count; ++q) listed = listed || model.design.record_rows(q) == r;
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
    if (!dm::link_has_value(model.lindex(r + 1))) return false;
    m.cov_rows.push_back(r);
    m.cov_link.push_back(model.lindex(r + 1));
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

bool model_of_pass(Model& m, const model::Model& model, const FArray<double, 2>& design) {
  if (model.design.function_count > 0 || (model.nummlogit > 0 && model.licovs != 0)) return false;
  m.model = &model;
  m.data = model.data_set != nullptr ? compact_data::current(*model.data_set) : nullptr;
  m.routine = model.routines.chprob;
  if (!m.data || !m.routine) return false;
  m.nl = model.nlogit;
  m.nc = model.ncovs;
  m.noccas = m.data->noccas;
  m.ngrps = m.data->ngrps;
  if (m.nl < 1 || design.extent(1) < m.nl || design.extent(2) < m.nc) return false;
  // The declaration belongs to the routine chosen with it.
  m.reads = model.routines.reads;
  if (!covariate_rows(m, design)) return false;
  m.live = m.routine == live_recaptures && live_tables(model.pims, model.data(), m);
  return true;
}

// The vectors of one pass.
struct Vectors {
  int nv = 0;
  std::vector<double> reals;  // nv x nl: every real (rows with covariates: those of record 1)
  std::vector<double> sbeta;  // nv x nc: the scaled betas
  std::vector<Mask> changed;  // per real: the vectors that change it (never the base)
  std::vector<int> cov_like;  // [q * pass_vectors + v]: see vectors_of_pass
  Mask any = 0;               // the vectors that change some real
  // Live recaptures, per (g, f) (gf = (g - 1) * K + f):
  // - reach[gf * K + e]: the vectors that change a real read before step e;
  // - for moved vector v, [gf * 64 + v]: its parent, the earlier vector (0
  //   the base) whose reals agree with v's over the most steps, and start,
  //   the first step where they differ (noccas when never): v's recursion
  //   starts from the parent's state there;
  // - parents[gf]: the vectors that are some vector's parent.
  std::vector<Mask> reach;
  std::vector<int> parent, start;
  std::vector<Mask> parents;
};

bool vectors_of_pass(base::Listing& listing, const Model& m, model::TransformWork& work, int nbeta, const double* x, int nv, FArray<double, 1>& parm,
                     FArray<double, 1>& beta, FArray<double, 2>& design, Vectors& vs) {
  const int nl = m.nl, nc = m.nc;
  const model::Model& model = *m.model;
  const bool refresh = model.licovs != 0;  // no design functions here
  vs.nv = nv;
  vs.reals.resize(static_cast<std::size_t>(nv) * nl);
  vs.sbeta.resize(static_cast<std::size_t>(nv) * nc);
  for (int v = 0; v < nv; ++v) {
    // The transform func makes of each vector, in the same order.
    dm::reals_from_betas(listing, model, work, nbeta, x + static_cast<std::ptrdiff_t>(v) * nbeta, parm.data(), beta.data(), design, 1, refresh ? 1 : 0);
    std::copy(parm.data(), parm.data() + nl, vs.reals.begin() + static_cast<std::ptrdiff_t>(v) * nl);
    for (int c = 0; c < nc; ++c) vs.sbeta[static_cast<std::size_t>(v) * nc + c] = beta.data()[c] * model.scalefactor(c + 1);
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
  // Per row with covariates and moved vector v that changes it: the first
  // moved vector with the same scaled betas in the row's columns (v itself
  // when none comes before it).
  vs.cov_like.assign(m.cov_rows.size() * pass_vectors, 0);
  for (std::size_t q = 0; q < m.cov_rows.size(); ++q)
    for (int v = 1; v < nv; ++v) {
      int like = v;
      for (int u = 1; u < v && like == v; ++u) {
        bool same = true;
        for (int t = m.cov_begin[q]; t < m.cov_begin[q + 1] && same; ++t) {
          const std::size_t c = static_cast<std::size_t>(m.cov_terms[static_cast<std::size_t>(t)].column);
          same = same_bits(vs.sbeta[static_cast<std::size_t>(u) * nc + c], vs.sbeta[static_cast<std::size_t>(v) * nc + c]);
        }
        if (same && ((vs.changed[static_cast<std::size_t>(m.cov_rows[q])] >> u) & 1)) like = u;
      }
      vs.cov_like[q * pass_vectors + static_cast<std::size_t>(v)] = like;
    }
  vs.any = 0;
  for (Mask c : vs.changed) vs.any |= c;
  if (m.live && nv > 1) {
    const int K = m.K(), G = m.ngrps;
    vs.reach.assign(static_cast<std::size_t>(G) * K * K, 0);
    vs.parent.assign(static_cast<std::size_t>(G) * K * 64, 0);
    vs.start.assign(vs.parent.size(), m.noccas);
    vs.parents.assign(static_cast<std::size_t>(G) * K, 0);
    for (int g = 1; g <= G; ++g)
      for (int f = 1; f < m.noccas; ++f) {
        const std::size_t gf = static_cast<std::size_t>(g - 1) * K + f;
        Mask seen = 0;
        for (int j = f; j < m.noccas; ++j) {
          seen |= vs.changed[static_cast<std::size_t>(m.phi[gf * K + j])] |
                  vs.changed[static_cast<std::size_t>(m.p[gf * K + j])];
          vs.reach[gf * K + j + 1] = seen;
        }
      }
    // differs[r]: the earlier vectors (the base included) whose real r
    // differs from vector v's; for a row with covariates, whose betas in the
    // row's columns differ.
    std::vector<Mask> differs(static_cast<std::size_t>(nl));
    std::vector<int> cov_row_of(static_cast<std::size_t>(nl), -1);
    for (std::size_t q = 0; q < m.cov_rows.size(); ++q) cov_row_of[static_cast<std::size_t>(m.cov_rows[q])] = static_cast<int>(q);
    for (int v = 1; v < nv; ++v) {
      for (int r = 0; r < nl; ++r) {
        Mask d = 0;
        const int q = cov_row_of[static_cast<std::size_t>(r)];
        for (int u = 0; u < v; ++u) {
          bool differ = false;
          if (q < 0) {
            differ = !same_bits(vs.reals[static_cast<std::size_t>(u) * nl + r], vs.reals[static_cast<std::size_t>(v) * nl + r]);
          } else {
            for (int t = m.cov_begin[static_cast<std::size_t>(q)]; t < m.cov_begin[static_cast<std::size_t>(q) + 1] && !differ; ++t) {
              const std::size_t c = static_cast<std::size_t>(m.cov_terms[static_cast<std::size_t>(t)].column);
              differ = !same_bits(vs.sbeta[static_cast<std::size_t>(u) * nc + c], vs.sbeta[static_cast<std::size_t>(v) * nc + c]);
            }
          }
          if (differ) d |= Mask{1} << u;
        }
        differs[static_cast<std::size_t>(r)] = d;
      }
      for (int g = 1; g <= G; ++g)
        for (int f = 1; f < m.noccas; ++f) {
          const std::size_t gf = static_cast<std::size_t>(g - 1) * K + f;
          Mask alive = (Mask{1} << v) - 1;  // the earlier vectors that agree so far
          int j = f;
          for (; j < m.noccas; ++j) {
            const Mask dead = differs[static_cast<std::size_t>(m.phi[gf * K + j])] |
                              differs[static_cast<std::size_t>(m.p[gf * K + j])];
            if ((alive & ~dead) == 0) break;
            alive &= ~dead;
          }
          const int u = std::countr_zero(alive);  // the base when it lasts as long
          vs.parent[gf * 64 + static_cast<std::size_t>(v)] = u;
          vs.start[gf * 64 + static_cast<std::size_t>(v)] = j;
          if (u > 0) vs.parents[gf] |= Mask{1} << u;
        }
    }
  }
  return true;
}

// Work space of one thread for one pass.
struct Work {
  std::vector<double> reals;   // nv x nl: the reals each vector sees for the current record
  std::vector<double> reals2;  // the same for the second record of a pair
  std::vector<double> cov0;    // the base vector's covariate rows of each record of the chunk, as visited
  std::vector<double> trail, trail2;  // the base vector's recursion state before each step
  // The same for the moved vectors that are parents, 2 * K each; where each
  // moved vector's own steps started, and its probabilities, for the
  // current history (one record; two side by side: moved_p2).
  std::vector<double> vtrail, vtrail2;
  std::vector<int> started;
  std::vector<double> moved_p, moved_p2;
  std::vector<int> reads;  // a routine's declaration
  // The chunk's terms at the base vector, by slot: frequency, probability
  // (of live recaptures, until the logarithms are taken) or log-probability,
  // penalty, exact units.
  std::vector<float> n;
  std::vector<double> logp, penalty;
  std::vector<__int128> units;
  int capacity = 0;
  // The moved vectors' own terms of the chunk, in the order computed: the
  // probability (live recaptures, until the logarithms are taken all
  // together) or the log-probability and penalty given by the routine.
  struct Moved {
    double value, penalty;
    int slot, v;
  };
  std::vector<Moved> moved;  // room for every term of every moved vector
  std::size_t moved_count = 0;
  // Per moved vector: the exact sum of its own terms (in the chunk's units),
  // whether they all fit the unit, and whether any has a penalty.
  std::vector<__int128> own;
  std::vector<unsigned char> exact, penalized;
  // One vector's terms laid out in full, for the general sums.
  std::vector<float> full_n;
  std::vector<double> full_logp, full_penalty;
};

// The real of a row with covariates: its link of the linear predictor, the
// logit's (the usual one) called directly, as the transform's link does.
inline double real_of_row(sm::Link link, double x) {
  return link == sm::Link::logit ? sm::expit(x) : dm::link_real(link, x);
}

inline double linear_predictor(const Model& m, std::size_t q, const double* covariates, const double* sbeta) {
  double sum = 0.0;
  for (int t = m.cov_begin[q]; t < m.cov_begin[q + 1]; ++t) {
    const CovTerm& term = m.cov_terms[static_cast<std::size_t>(t)];
    const double cell = term.covariate >= 0 ? covariates[term.covariate] : term.value;
    sum += cell * sbeta[term.column];
  }
  return sum;
}

// |ln(max(p, minlog))| < 2^10 for every finite p: with the chunk's bound of
// its frequencies, a bound of every term known before any is computed.
constexpr int logp_top = 10;

bool nonzero(double penalty) {
  std::uint64_t bits;
  std::memcpy(&bits, &penalty, sizeof bits);
  return bits != 0;
}

// As live_recaptures and func form them: the log-probability of a live-recapture
// history and the penalties of its call (the routine adds none of its own).
inline void finish_live(double p, double& logp, double& penalty) {
  logp = live_recapture_result(p).logp;
  penalty = (0.0 + bound_penalty(p)) + 0.0;
}

// One chunk. Each vector's sums over the chunk's terms, in slot order as
// func adds them, come out as follows. The log-likelihood: every term in
// exact units of the chunk (see quad_terms) and a moved vector's sum the
// base's corrected at its own terms, when they all fit the unit. Otherwise,
// and for the penalties when one is not +0, the vector's terms are computed
// again in full, laid out and summed in order (vector_alone).
//
// The records are taken in phases, so that the work of one does not wait
// for the previous one's: the base's covariate rows of every record, then
// the probabilities (live recaptures: the recursions, with the logarithms of
// each history's moved vectors side by side), then the base's logarithms.
// Asks for the cache lines of bytes [p, p + n) ahead of their use.
inline void prefetch_bytes(const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  for (std::size_t at = 0; at < n; at += 64) __builtin_prefetch(c + at);
}

class ChunkSums {
 public:
  ChunkSums(const Model& m, const Vectors& vs, int chunk, Work& w, ChprobContext& ctx)
      : m_(m),
        vs_(vs),
        data_(*m.data),
        w_(w),
        ctx_(ctx),
        chunk_(chunk),
        nv_(vs.nv),
        nl_(m.nl),
        nc_(m.nc),
        G_(m.ngrps),
        K_(m.K()),
        ncov_(m.cov_rows.size()),
        first_pos_(static_cast<std::size_t>(chunk) * chunk_records),
        records_(std::min(data_.nhist - chunk * chunk_records, chunk_records)),
        count_(data_.terms[static_cast<std::size_t>(chunk)]),
        top_(data_.frequency_top[static_cast<std::size_t>(chunk)] + logp_top),
        scale_(quad_terms::scale_for(top_, static_cast<std::size_t>(count_))) {}

  void run(HistorySums* out);

  // The pieces of run() for a pass shared among the threads record by
  // record (routines only, not the loop of live recaptures): the terms of
  // the chunk's record k alone, as run() computes them, left in the work
  // space (slots first_slot .. end_slot - 1 and the moved terms listed);
  // then, once every term of the chunk is back in the work space, the sums.
  void record_terms(int k, int& first_slot, int& end_slot);
  void sums_of_terms(const float* n, const double* logp, const double* penalty, std::span<const Work::Moved> moved,
                     HistorySums* out);

 private:
  void make_room();
  void sums(HistorySums* out);

  // One record of the loop: where its reals are (the second record of a
  // pair has a buffer of its own) and which vectors' reals are its own.
  struct Lane {
    int i = 0;            // the record
    std::size_t pos = 0;  // its position in the layout
    // Its fields in the records' arrays, found once as it starts.
    const Cell2* cells = nullptr;
    const float* observed = nullptr;
    const float* lost = nullptr;
    const double* cov0 = nullptr;
    double* reals = nullptr;
    Mask ready = 0;
    int slot = 0;
  };

  template <bool Moved>
  void start_record(Lane& lane, int k, double* reals);
  void make_ready(Lane& lane, int v) {
    if ((lane.ready >> v) & 1) return;
    make_ready_rows(lane, v);
  }
  void make_ready_rows(Lane& lane, int v);
  static float frequency(const Lane& lane, int g, int lost) {
    const auto at = static_cast<std::size_t>(g - 1);
    return lost == 0 ? lane.observed[at] : lane.lost[at];
  }
  void keep_base(int slot, float n, double value, double penalty) {
    w_.n[static_cast<std::size_t>(slot)] = n;
    w_.logp[static_cast<std::size_t>(slot)] = value;
    w_.penalty[static_cast<std::size_t>(slot)] = penalty;
  }
  // A moved vector's own term at a slot, in its exact sum in place of the
  // base's (whose units are known by then).
  void add_moved(int v, int slot, double logp, double penalty) {
    __int128 units = 0;
    const auto at = static_cast<std::size_t>(v), s = static_cast<std::size_t>(slot);
    w_.exact[at] = quad_terms::term_units(w_.n[s], logp, scale_, top_, units) && w_.exact[at];
    w_.own[at] += units - w_.units[s];
    w_.penalized[at] = w_.penalized[at] || nonzero(penalty);
  }
  template <bool Moved>
  void live_terms(Lane& one, Lane* two);
  void routine_terms(Lane& one);
  void vector_alone(int v, HistorySums& out);

  const Model& m_;
  const Vectors& vs_;
  const compact_data::Layout& data_;
  Work& w_;
  ChprobContext& ctx_;  // the thread's, for the routine's calls
  const int chunk_, nv_, nl_, nc_, G_, K_;
  const std::size_t ncov_, first_pos_;
  const int records_, count_, top_, scale_;
};

// The covariate rows: the base's for this record, and every moved vector's
// where its move changes the row (func computes them all, so the same
// floating-point flags are raised).
template <bool Moved>
inline void ChunkSums::start_record(Lane& lane, int k, double* reals) {
  lane.pos = first_pos_ + static_cast<std::size_t>(k);
  lane.i = data_.record[lane.pos];
  lane.cells = data_.cells_of_record(lane.i);
  lane.observed = data_.observed_of_record(lane.i);
  lane.lost = data_.lost_of_record(lane.i);
  lane.cov0 = w_.cov0.data() + (static_cast<std::size_t>(lane.i - 1) - first_pos_) * ncov_;
  lane.reals = reals;
  lane.slot = data_.slot[lane.pos];
  lane.ready = ncov_ > 0 ? Mask{1} : ~Mask{0};
  const double* covariates = data_.covariates_of_record(lane.i);
  for (std::size_t q = 0; q < ncov_; ++q) {
    const auto row = static_cast<std::size_t>(m_.cov_rows[q]);
    reals[row] = lane.cov0[q];
    // Vectors with the same coefficients in the row get the same value:
    // the first of them computes it (the same operations, the same flags).
    for (Mask todo = Moved ? vs_.changed[row] : 0; todo != 0; todo &= todo - 1) {
      const int v = std::countr_zero(todo);
      const int like = vs_.cov_like[q * pass_vectors + static_cast<std::size_t>(v)];
      reals[static_cast<std::size_t>(v) * nl_ + row] =
          like < v ? reals[static_cast<std::size_t>(like) * nl_ + row]
                   : real_of_row(m_.cov_link[q],
                                 linear_predictor(m_, q, covariates, vs_.sbeta.data() + static_cast<std::size_t>(v) * nc_));
    }
  }
}

// Vector v's reals for this record: its own covariate rows where its move
// changes them, the base's elsewhere.
inline __attribute__((always_inline)) void ChunkSums::make_ready_rows(Lane& lane, int v) {
  for (std::size_t q = 0; q < ncov_; ++q)
    if (!((vs_.changed[static_cast<std::size_t>(m_.cov_rows[q])] >> v) & 1))
      lane.reals[static_cast<std::size_t>(v) * nl_ + m_.cov_rows[q]] = lane.cov0[q];
  lane.ready |= Mask{1} << v;
}

// Live recaptures, of one record or of two side by side: the base's
// probabilities (their logarithms come after the loop), then each moved
// vector's that reads a real it changes, and their logarithms together.
// Moved: whether the pass has moved vectors (a pass of the base alone, one
// evaluation, is compiled without their code).
template <bool Moved>
void ChunkSums::live_terms(Lane& one, Lane* two) {
  const int f = data_.first[one.pos];
  const Cell2* codes1 = one.cells;
  const Cell2* codes2 = two ? two->cells : nullptr;
  const int K = K_, nl = nl_;
  // Without a loss on capture in the data, no record has a term of one.
  const int lost_top = data_.any_lost ? 1 : 0;
  Work& w = w_;
  for (int g = 1; g <= G_; ++g) {
    for (int lost = 0; lost <= lost_top; ++lost) {
      const float n1 = frequency(one, g, lost);
      if (!(n1 > 0.0f)) continue;
      const float n2 = two ? frequency(*two, g, lost) : 0.0f;
      const int e = lost != 0 ? data_.last_live[one.pos] : data_.last_sampled[one.pos];
      const std::size_t gf = static_cast<std::size_t>(g - 1) * K + std::max(f, 0);
      const int* phi = m_.phi.data() + gf * K;
      const int* pc = m_.p.data() + gf * K;
      auto at_phi = [phi](int j) { return phi[j]; };
      auto at_p = [pc](int j) { return pc[j]; };
      auto interval = [this](int j) { return m_.interval[static_cast<std::size_t>(j)]; };
      auto code1 = [codes1](int j) { return codes1[j][0]; };
      auto code2 = [codes2](int j) { return codes2[j][0]; };
      const Mask redo = Moved && f < e ? vs_.reach[gf * K + e] : 0;  // the vectors that change a real read here
      // A moved vector starts from its parent's state where their reals
      // first differ (the parent's own state, or that of the vector it
      // started from, or the base's), or takes its parent's result when
      // they do not differ before e.
      const Mask keep_trail = redo ? vs_.parents[gf] : 0;
      // Only moved vectors have parents; no offset is formed from an empty table.
      const int* const parent = vs_.parent.empty() ? nullptr : vs_.parent.data() + gf * 64;
      const int* const start = vs_.start.empty() ? nullptr : vs_.start.data() + gf * 64;
      int* const started = w.started.data();
      auto source = [&](int u, int j) {
        while (u != 0 && ((redo >> u) & 1) && j < started[u]) u = parent[u];
        return u != 0 && ((redo >> u) & 1) ? u : 0;
      };
      auto trail_of = [&](std::vector<double>& trails, std::vector<double>& base, int u) {
        return u == 0 ? base.data() : trails.data() + static_cast<std::size_t>(u) * 2 * K;
      };
      if (!two) {
        double a = 1.0, d = 0.0;
        if (f < e) live_recapture_steps(f, e, at_phi, at_p, code1, interval, m_.unequal, one.reals, a, d, redo ? w.trail.data() : nullptr);
        const double p0 = f < e ? a + d : 1.0;
        keep_base(one.slot, n1, p0, 0.0);
        for (Mask todo = redo; todo != 0; todo &= todo - 1) {
          const int v = std::countr_zero(todo);
          const int u = parent[v], j1 = start[v];
          double& p = w.moved_p[static_cast<std::size_t>(v)];
          if (j1 >= e) {
            p = u != 0 && ((redo >> u) & 1) ? w.moved_p[static_cast<std::size_t>(u)] : p0;
            started[v] = e;
          } else {
            make_ready(one, v);
            const double* from = trail_of(w.vtrail, w.trail, source(u, j1));
            a = from[2 * j1];
            d = from[2 * j1 + 1];
            const double* reals = one.reals + static_cast<std::size_t>(v) * nl;
            // (Two calls, so that the usual one has no trail to keep in its loop.)
            if ((keep_trail >> v) & 1)
              live_recapture_steps(j1, e, at_phi, at_p, code1, interval, m_.unequal, reals, a, d,
                                   trail_of(w.vtrail, w.trail, v));
            else
              live_recapture_steps(j1, e, at_phi, at_p, code1, interval, m_.unequal, reals, a, d);
            started[v] = j1;
            p = a + d;
          }
        }
        for (Mask todo = redo; todo != 0; todo &= todo - 1) {
          const int v = std::countr_zero(todo);
          w.moved[w.moved_count++] = {w.moved_p[static_cast<std::size_t>(v)], 0.0, one.slot, v};
        }
      } else {
        __m128d a = _mm_set1_pd(1.0), d = _mm_setzero_pd();
        if (f < e)
          live_recapture_steps2(f, e, at_phi, at_p, code1, code2, interval, m_.unequal, one.reals, two->reals, a, d,
                                redo ? w.trail.data() : nullptr, redo ? w.trail2.data() : nullptr);
        const __m128d p0 = f < e ? _mm_add_pd(a, d) : _mm_set1_pd(1.0);
        keep_base(one.slot, n1, _mm_cvtsd_f64(p0), 0.0);
        keep_base(two->slot, n2, _mm_cvtsd_f64(_mm_unpackhi_pd(p0, p0)), 0.0);
        for (Mask todo = redo; todo != 0; todo &= todo - 1) {
          const int v = std::countr_zero(todo);
          const int u = parent[v], j1 = start[v];
          __m128d p;
          if (j1 >= e) {
            p = u != 0 && ((redo >> u) & 1) ? _mm_loadu_pd(&w.moved_p2[2 * static_cast<std::size_t>(u)]) : p0;
            started[v] = e;
          } else {
            make_ready(one, v);
            make_ready(*two, v);
            const int src = source(u, j1);
            const double* from1 = trail_of(w.vtrail, w.trail, src);
            const double* from2 = trail_of(w.vtrail2, w.trail2, src);
            a = _mm_set_pd(from2[2 * j1], from1[2 * j1]);
            d = _mm_set_pd(from2[2 * j1 + 1], from1[2 * j1 + 1]);
            const double* reals1 = one.reals + static_cast<std::size_t>(v) * nl;
            const double* reals2 = two->reals + static_cast<std::size_t>(v) * nl;
            if ((keep_trail >> v) & 1)
              live_recapture_steps2(j1, e, at_phi, at_p, code1, code2, interval, m_.unequal, reals1, reals2, a, d,
                                    trail_of(w.vtrail, w.trail, v), trail_of(w.vtrail2, w.trail2, v));
            else
              live_recapture_steps2(j1, e, at_phi, at_p, code1, code2, interval, m_.unequal, reals1, reals2, a, d);
            started[v] = j1;
            p = _mm_add_pd(a, d);
          }
          _mm_storeu_pd(&w.moved_p2[2 * static_cast<std::size_t>(v)], p);
        }
        // Each record's terms after the other's: terms of one vector apart,
        // so that their sums do not wait for each other.
        for (Mask todo = redo; todo != 0; todo &= todo - 1) {
          const int v = std::countr_zero(todo);
          w.moved[w.moved_count++] = {w.moved_p2[2 * static_cast<std::size_t>(v)], 0.0, one.slot, v};
        }
        for (Mask todo = redo; todo != 0; todo &= todo - 1) {
          const int v = std::countr_zero(todo);
          w.moved[w.moved_count++] = {w.moved_p2[2 * static_cast<std::size_t>(v) + 1], 0.0, two->slot, v};
        }
        ++two->slot;
      }
      ++one.slot;
    }
  }
}

// Any other routine, through its pointer on the general records.
void ChunkSums::routine_terms(Lane& one) {
  auto& pen = ctx_.penalty;
  const std::span<const Cell2> h = ctx_.data->encounters(one.i).enc_hist.span();
  for (int g = 1; g <= G_; ++g) {
    for (int lost = 0; lost <= 1; ++lost) {
      const float n = frequency(one, g, lost);
      if (!(n > 0.0f)) continue;
      pen = {0.0, 0.0};
      const ChprobResult base = m_.routine(ctx_, h, one.i, g, lost, one.reals);
      keep_base(one.slot, n, base.logp, pen[0] + bound_penalty(base.p) + pen[1]);
      Mask redo = nv_ > 1 ? vs_.any : 0;
      if (nv_ > 1 && m_.reads) {
        const int listed = m_.reads(ctx_, h, g, lost, w_.reads);
        if (listed <= static_cast<int>(w_.reads.size())) {
          redo = 0;
          for (int q = 0; q < listed; ++q) {
            const int real = w_.reads[static_cast<std::size_t>(q)];
            redo |= real >= 1 && real <= nl_ ? vs_.changed[static_cast<std::size_t>(real - 1)] : vs_.any;
          }
        }
      }
      for (Mask todo = redo & ~Mask{1}; todo != 0; todo &= todo - 1) {
        const int v = std::countr_zero(todo);
        make_ready(one, v);
        pen = {0.0, 0.0};
        const ChprobResult moved = m_.routine(ctx_, h, one.i, g, lost, one.reals + static_cast<std::size_t>(v) * nl_);
        w_.moved[w_.moved_count++] = {moved.logp, pen[0] + bound_penalty(moved.p) + pen[1], one.slot, v};
      }
      ++one.slot;
    }
  }
}

// Vector v's terms of the chunk computed again on their own from each
// record's first step, laid out by slot and summed in order: the same
// operations as when they were first computed, so the same values and no
// new flags. Only for the sums that do not come out exact.
void ChunkSums::vector_alone(int v, HistorySums& out) {
  auto& pen = ctx_.penalty;
  w_.full_n.assign(static_cast<std::size_t>(count_), 0.0f);
  w_.full_logp.assign(w_.full_n.size(), 0.0);
  w_.full_penalty.assign(w_.full_n.size(), 0.0);
  double* reals = w_.reals.data() + static_cast<std::size_t>(v) * nl_;  // free until the next record starts
  for (int k = 0; k < records_; ++k) {
    const std::size_t pos = first_pos_ + static_cast<std::size_t>(k);
    const int i = data_.record[pos], f = data_.first[pos];
    const double* covariates = data_.covariates_of_record(i);
    for (std::size_t q = 0; q < ncov_; ++q)
      reals[m_.cov_rows[q]] = real_of_row(m_.cov_link[q], linear_predictor(m_, q, covariates,
                                                                          vs_.sbeta.data() + static_cast<std::size_t>(v) * nc_));
    int slot = data_.slot[pos];
    for (int g = 1; g <= G_; ++g)
      for (int lost = 0; lost <= 1; ++lost) {
        const auto at = static_cast<std::size_t>(g - 1);
        const float n = lost == 0 ? data_.observed_of_record(i)[at] : data_.lost_of_record(i)[at];
        if (!(n > 0.0f)) continue;
        const auto s = static_cast<std::size_t>(slot++);
        w_.full_n[s] = n;
        if (m_.live) {
          const int e = lost != 0 ? data_.last_live[pos] : data_.last_sampled[pos];
          double p = 1.0;
          if (f < e) {
            const std::size_t gf = static_cast<std::size_t>(g - 1) * K_ + f;
            const int* phi = m_.phi.data() + gf * K_;
            const int* pc = m_.p.data() + gf * K_;
            const Cell2* codes = data_.cells_of_record(i);
            double a = 1.0, d = 0.0;
            live_recapture_steps(
                f, e, [phi](int j) { return phi[j]; }, [pc](int j) { return pc[j]; }, [codes](int j) { return codes[j][0]; },
                [this](int j) { return m_.interval[static_cast<std::size_t>(j)]; }, m_.unequal, reals, a, d);
            p = a + d;
          }
          finish_live(p, w_.full_logp[s], w_.full_penalty[s]);
        } else {
          pen = {0.0, 0.0};
          const ChprobResult r = m_.routine(ctx_, ctx_.data->encounters(i).enc_hist.span(), i, g, lost, reals);
          w_.full_logp[s] = r.logp;
          w_.full_penalty[s] = pen[0] + bound_penalty(r.p) + pen[1];
        }
      }
  }
  bool rounded = false;
  out.loglike = quad_sum_of(w_.full_n.data(), w_.full_logp.data(), static_cast<std::size_t>(count_), rounded);
  if (rounded) std::feraiseexcept(FE_INEXACT);
  double penalty = 0.0;
  for (double t : w_.full_penalty) penalty += t;
  out.penalty = penalty;
}

void ChunkSums::make_room() {
  Work& w = w_;
  if (count_ > w.capacity) {
    w.capacity = count_;
    w.n.resize(static_cast<std::size_t>(count_));
    w.logp.resize(w.n.size());
    w.penalty.resize(w.n.size());
    w.units.resize(w.n.size());
    w.moved.resize(static_cast<std::size_t>(count_) * static_cast<std::size_t>(std::max(nv_ - 1, 0)));
  }
  w.moved_count = 0;
}

void ChunkSums::record_terms(int k, int& first_slot, int& end_slot) {
  make_room();
  // The base's covariate rows of this record, where run() makes them for
  // all the chunk's records before the first (by the record's place in the
  // chunk, as run() keeps them).
  const int i = data_.record[first_pos_ + static_cast<std::size_t>(k)];
  const double* covariates = data_.covariates_of_record(i);
  const std::size_t at = (static_cast<std::size_t>(i - 1) - first_pos_) * ncov_;
  for (std::size_t q = 0; q < ncov_; ++q)
    w_.cov0[at + q] = real_of_row(m_.cov_link[q], linear_predictor(m_, q, covariates, vs_.sbeta.data()));
  Lane one;
  if (nv_ > 1)
    start_record<true>(one, k, w_.reals.data());
  else
    start_record<false>(one, k, w_.reals.data());
  first_slot = one.slot;
  routine_terms(one);
  end_slot = one.slot;
}

void ChunkSums::sums_of_terms(const float* n, const double* logp, const double* penalty,
                              std::span<const Work::Moved> moved, HistorySums* out) {
  make_room();
  std::copy_n(n, count_, w_.n.begin());
  std::copy_n(logp, count_, w_.logp.begin());
  std::copy_n(penalty, count_, w_.penalty.begin());
  std::copy(moved.begin(), moved.end(), w_.moved.begin());
  w_.moved_count = moved.size();
  sums(out);
}

void ChunkSums::run(HistorySums* out) {
  Work& w = w_;
  make_room();
  // The chunk visits its records out of their order (those that take the
  // same steps side by side), but their cells and frequencies lie together
  // in the records' arrays: asked for in order first, they come in as one
  // stream instead of a miss at each record's first visit.
  // The next chunk's too (the next a thread takes on its own, and most
  // often the next it takes among others), so that they are in by then.
  {
    const int first = static_cast<int>(first_pos_) + 1;
    const int end = std::min(first + records_ + chunk_records, data_.nhist + 1);
    const auto rows = static_cast<std::size_t>(std::max(end - first, 0));
    prefetch_bytes(data_.cells_of_record(first), rows * static_cast<std::size_t>(data_.noccas) * sizeof(Cell2));
    prefetch_bytes(data_.observed_of_record(first), rows * static_cast<std::size_t>(data_.ngrps) * sizeof(float));
    if (data_.any_lost)
      prefetch_bytes(data_.lost_of_record(first), rows * static_cast<std::size_t>(data_.ngrps) * sizeof(float));
  }

  // The base's covariate rows of every record of the chunk, in the order
  // of the records (whose covariates follow each other), each at the
  // record's place in the chunk.
  for (int k = 0; k < records_ && ncov_ > 0; ++k) {
    const double* covariates = data_.covariates_of_record(static_cast<int>(first_pos_) + k + 1);
    for (std::size_t q = 0; q < ncov_; ++q)
      w.cov0[static_cast<std::size_t>(k) * ncov_ + q] =
          real_of_row(m_.cov_link[q], linear_predictor(m_, q, covariates, vs_.sbeta.data()));
  }

  Lane one, two;
  const bool moved = nv_ > 1;
  auto start = [&](Lane& lane, int k, double* reals) {
    if (moved)
      start_record<true>(lane, k, reals);
    else
      start_record<false>(lane, k, reals);
  };
  for (int k = 0; k < records_;) {
    start(one, k, w.reals.data());
    if (m_.live && k + 1 < records_ && data_.same_as_next[one.pos]) {
      start(two, k + 1, w.reals2.data());
      if (moved)
        live_terms<true>(one, &two);
      else
        live_terms<false>(one, &two);
      k += 2;
    } else {
      if (!m_.live)
        routine_terms(one);
      else if (moved)
        live_terms<true>(one, nullptr);
      else
        live_terms<false>(one, nullptr);
      k += 1;
    }
  }

  sums(out);
}

// The chunk's sums from its terms in the work space: the base's by slot and
// the moved vectors' own in the list, in any order (their units add
// exactly; vector_alone computes its vector's terms again).
inline __attribute__((always_inline)) void ChunkSums::sums(HistorySums* out) {
  Work& w = w_;
  std::fill(w.own.begin(), w.own.end(), __int128{0});
  std::fill(w.exact.begin(), w.exact.end(), 1);
  std::fill(w.penalized.begin(), w.penalized.end(), 0);
  // Live recaptures: the logarithms and penalties of the base's terms and
  // of the moved vectors' own, all together now (a loop of logarithms alone
  // lets them overlap).
  if (m_.live) {
    for (int s = 0; s < count_; ++s) {
      const double p = w.logp[static_cast<std::size_t>(s)];
      finish_live(p, w.logp[static_cast<std::size_t>(s)], w.penalty[static_cast<std::size_t>(s)]);
    }
    for (std::size_t k = 0; k < w.moved_count; ++k) {
      Work::Moved& t = w.moved[k];
      const double p = t.value;
      finish_live(p, t.value, t.penalty);
    }
  }
  // Every base term in units, and the base's sum; then the moved vectors'
  // own terms in place of the base's.
  const bool usable = quad_terms::scale_usable(scale_);
  bool base_exact = usable, base_penalized = false;
  __int128 base_sum = 0;
  for (int s = 0; s < count_; ++s) {
    const auto at = static_cast<std::size_t>(s);
    base_exact = quad_terms::term_units(w.n[at], w.logp[at], scale_, top_, w.units[at]) && base_exact;
    base_sum += w.units[at];
    base_penalized = base_penalized || nonzero(w.penalty[at]);
  }
  for (std::size_t k = 0; k < w.moved_count; ++k) {
    const Work::Moved& t = w.moved[k];
    add_moved(t.v, t.slot, t.value, t.penalty);
  }
  for (int v = 0; v < nv_; ++v) {
    const auto at = static_cast<std::size_t>(v);
    const bool exact = base_exact && (v == 0 || w.exact[at]);
    const bool penalized = base_penalized || (v > 0 && w.penalized[at]);
    if (exact && !penalized) {
      out[v].loglike = quad_terms::value_of(base_sum + (v == 0 ? __int128{0} : w.own[at]), scale_);
      out[v].penalty = 0.0;  // all +0, as func adds them
    } else if (v == 0) {
      bool rounded = false;
      out[v].loglike = exact ? quad_terms::value_of(base_sum, scale_)
                             : quad_sum_of(w.n.data(), w.logp.data(), static_cast<std::size_t>(count_), rounded);
      if (rounded) std::feraiseexcept(FE_INEXACT);
      double penalty = 0.0;
      for (int s = 0; s < count_; ++s) penalty += w.penalty[static_cast<std::size_t>(s)];
      out[v].penalty = penalty;
    } else {
      vector_alone(v, out[v]);
    }
  }
}

void start_work(const Model& m, const Vectors& vs, Work& w) {
  w.reals = vs.reals;
  w.reals2 = vs.reals;
  w.cov0.assign(m.cov_rows.size() * chunk_records, 0.0);
  w.trail.assign(2 * static_cast<std::size_t>(m.K()), 0.0);
  w.trail2 = w.trail;
  w.vtrail.assign(static_cast<std::size_t>(pass_vectors) * 2 * static_cast<std::size_t>(m.K()), 0.0);
  w.vtrail2 = w.vtrail;
  w.started.assign(pass_vectors, 0);
  w.moved_p.assign(pass_vectors, 0.0);
  w.moved_p2.assign(2 * static_cast<std::size_t>(pass_vectors), 0.0);
  w.reads.assign(4 * static_cast<std::size_t>(m.noccas + m.nl), 0);
  w.own.assign(static_cast<std::size_t>(vs.nv), 0);
  w.exact.assign(static_cast<std::size_t>(vs.nv), 1);
  w.penalized.assign(static_cast<std::size_t>(vs.nv), 0);
  w.capacity = 0;
}

}  // namespace

PassKind pass_kind(const model::Model& model, const FArray<double, 2>& design) {
  const input::DataSet& data = model.data();
  Model m;
  if (!model.history_passes || data.nhist < 1 || !model_of_pass(m, model, design)) return PassKind::none;
  return m.live ? PassKind::live_recaptures : PassKind::routine;
}

namespace {

// The chunks of the pass shared among the threads, each chunk run whole on
// one of them. With fewer chunks than threads the pass runs on the calling
// thread: waking the others would cost more than it saves.
void by_chunks(const Model& m, const Vectors& vs, Evaluation& evaluation, std::vector<HistorySums>& chunk_sums) {
  const int nv = vs.nv, chunks = static_cast<int>(chunk_sums.size()) / nv;
  auto run = [&](Work& w, int c) {
    ChunkSums(m, vs, c, w, evaluation.context()).run(&chunk_sums[static_cast<std::size_t>(c) * nv]);
  };
  if (evaluation.threads() > 1 && chunks >= evaluation.threads()) {
    evaluation.on_all_threads([&] {
      Work w;
      start_work(m, vs, w);
#pragma omp for schedule(dynamic, 1)
      for (int c = 0; c < chunks; ++c) run(w, c);
    });
  } else {
    // A plain loop: a work-sharing loop outside a region still costs a call
    // into the runtime per chunk.
    Work w;
    start_work(m, vs, w);
    for (int c = 0; c < chunks; ++c) run(w, c);
  }
}

// A pass of a routine over few chunks, shared among the threads record by
// record, so that a study of few records that each cost much (a grid of
// random effects, a long chain) uses every thread. The terms of every
// record are computed first (the calling thread alone while the pass looks
// too cheap to wake the others: alone_while_cheap), then each chunk's
// sums are formed from them as its run would form them: a record's terms do
// not depend on the thread or on what ran before, and the moved vectors'
// own terms add in exact units in any order, so every sum is the same to
// the bit.
void by_records(const Model& m, const Vectors& vs, Evaluation& evaluation, std::vector<HistorySums>& chunk_sums) {
  const compact_data::Layout& data = *m.data;
  const int nv = vs.nv, chunks = static_cast<int>(chunk_sums.size()) / nv, n = data.nhist;
  // Where each chunk's terms start among those of the pass.
  std::vector<int> offset(static_cast<std::size_t>(chunks) + 1, 0);
  for (int c = 0; c < chunks; ++c)
    offset[static_cast<std::size_t>(c) + 1] = offset[static_cast<std::size_t>(c)] + data.terms[static_cast<std::size_t>(c)];
  const auto total = static_cast<std::size_t>(offset.back());
  std::vector<float> freq(total);
  std::vector<double> logp(total), penalty(total);
  // The moved vectors' own terms, by the thread that computed them and by chunk.
  const auto per_thread = static_cast<std::size_t>(chunks);
  std::vector<std::vector<Work::Moved>> own(static_cast<std::size_t>(evaluation.threads()) * per_thread);
  auto one_record = [&](Work& w, int r) {
    const int c = r / chunk_records;
    ChunkSums sums(m, vs, c, w, evaluation.context());
    int first = 0, end = 0;
    sums.record_terms(r % chunk_records, first, end);
    const auto at = static_cast<std::size_t>(offset[static_cast<std::size_t>(c)]);
    for (int s = first; s < end; ++s) {
      const auto from = static_cast<std::size_t>(s);
      freq[at + from] = w.n[from];
      logp[at + from] = w.logp[from];
      penalty[at + from] = w.penalty[from];
    }
    auto& mine = own[static_cast<std::size_t>(omp_get_thread_num()) * per_thread + static_cast<std::size_t>(c)];
    mine.insert(mine.end(), w.moved.begin(), w.moved.begin() + static_cast<std::ptrdiff_t>(w.moved_count));
  };
  // Chunk c's moved terms together, then its sums.
  auto sums_of_chunk = [&](Work& w, std::vector<Work::Moved>& moved, int c) {
    moved.clear();
    for (std::size_t t = 0; t < own.size() / per_thread; ++t) {
      const auto& list = own[t * per_thread + static_cast<std::size_t>(c)];
      moved.insert(moved.end(), list.begin(), list.end());
    }
    const auto at = static_cast<std::size_t>(offset[static_cast<std::size_t>(c)]);
    ChunkSums(m, vs, c, w, evaluation.context())
        .sums_of_terms(freq.data() + at, logp.data() + at, penalty.data() + at, moved,
                       &chunk_sums[static_cast<std::size_t>(c) * nv]);
  };

  Work main_work;
  start_work(m, vs, main_work);
  const int next = alone_while_cheap(0, n, [&](int r) { one_record(main_work, r); });
  if (next < n) {
    // The chunks' sums in the same region, once every record's terms are in
    // (the loop's closing barrier): each chunk's work is that of many records.
    evaluation.on_all_threads([&] {
      Work w;
      start_work(m, vs, w);
      std::vector<Work::Moved> moved;
#pragma omp for schedule(dynamic, 1)
      for (int r = next; r < n; ++r) one_record(w, r);
#pragma omp for schedule(dynamic, 1)
      for (int c = 0; c < chunks; ++c) sums_of_chunk(w, moved, c);
    });
  } else {
    std::vector<Work::Moved> moved;
    for (int c = 0; c < chunks; ++c) sums_of_chunk(main_work, moved, c);
    evaluation.raise_latched();
  }
}

}  // namespace

bool history_sums(const input::DataSet& data, Evaluation& evaluation, int nbeta, const double* x, int nv, FArray<double, 1>& parm,
                  FArray<double, 1>& beta, FArray<double, 2>& design, HistorySums* sums) {
  base::Listing& listing = evaluation.listing();
  Model m;
  if (!evaluation.model().history_passes || nv < 1 || nv > pass_vectors || !model_of_pass(m, evaluation.model(), design)) return false;
  Vectors vs;
  if (!vectors_of_pass(listing, m, evaluation.context().transform, nbeta, x, nv, parm, beta, design, vs)) return false;

  const int n = data.nhist;
  const int chunks = (n + chunk_records - 1) / chunk_records;
  std::vector<HistorySums> chunk_sums(static_cast<std::size_t>(chunks) * nv);
  if (!m.live && evaluation.threads() > 1 && chunks < 4 * evaluation.threads())
    by_records(m, vs, evaluation, chunk_sums);
  else
    by_chunks(m, vs, evaluation, chunk_sums);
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
