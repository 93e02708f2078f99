#pragma once
// The forward recursion of live recaptures, shared by live_recaptures and the
// history sum's own loop over the compact layout, so both compute the same
// operations in the same order: the same bits.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"

// What a cell's first character says of capture: masks (all ones or zero)
// for "seen" ('1') and "not seen" ('0'), looked up rather than compared, so
// the choice of the capture factor needs no branch (a capture is a coin toss
// to the processor) and no floating-point operation.
struct CodeMasks {
  std::uint64_t seen, unseen;
};
inline constexpr std::array<CodeMasks, 256> code_masks = [] {
  std::array<CodeMasks, 256> t{};
  t[static_cast<unsigned char>('1')].seen = ~std::uint64_t{0};
  t[static_cast<unsigned char>('0')].unseen = ~std::uint64_t{0};
  return t;
}();

// The same for the two lanes of two histories: a class per code (0 other,
// 1 seen, 2 not seen) and the masks of each pair of classes, record 1 in the
// low lane.
inline constexpr std::array<unsigned char, 256> code_class = [] {
  std::array<unsigned char, 256> t{};
  t[static_cast<unsigned char>('1')] = 1;
  t[static_cast<unsigned char>('0')] = 2;
  return t;
}();
struct alignas(16) PairMasks {
  double seen[2], unseen[2];
};
inline const std::array<PairMasks, 9> pair_masks = [] {
  std::array<PairMasks, 9> t{};
  const double all = std::bit_cast<double>(~std::uint64_t{0});
  for (int c1 = 0; c1 < 3; ++c1)
    for (int c2 = 0; c2 < 3; ++c2) {
      PairMasks& m = t[static_cast<std::size_t>(3 * c1 + c2)];
      m.seen[0] = c1 == 1 ? all : 0.0;
      m.seen[1] = c2 == 1 ? all : 0.0;
      m.unseen[0] = c1 == 2 ? all : 0.0;
      m.unseen[1] = c2 == 2 ? all : 0.0;
    }
  return t;
}();

// Steps from .. to - 1 of the recursion over (alive and in the study, dead
// or gone), from the state (a, d) before step `from`. Step j reads survival
// real phi(j) over interval j (to the power interval(j) when the intervals
// are unequal) and capture real p(j), used when code(j) (the first character
// of the cell of occasion j + 1) is '1' or '0'; phi and p give indices into
// parm (from 0). With a trail, the state before step j is kept in
// trail[2j] and trail[2j + 1], so a later run can start again from there.
template <class Phi, class P, class Code, class Interval>
inline __attribute__((always_inline)) void live_recapture_steps(int from, int to, Phi phi, P p, Code code, Interval interval, bool unequal,
                                 const double* parm, double& a, double& d, double* trail = nullptr) {
  for (int j = from; j < to; ++j) {
    if (trail) {
      trail[2 * j] = a;
      trail[2 * j + 1] = d;
    }
    double s = parm[phi(j)];
    if (unequal) s = std::pow(s, static_cast<double>(interval(j)));
    // Seen ('1'): p, and no one dead or gone; not seen ('0'): 1 - p; any
    // other code: 1. 1 - p is formed only where it is used: elsewhere the
    // subtraction is 1 - 0, exact, so no flag is raised that the code does
    // not call for.
    const CodeMasks& m = code_masks[static_cast<unsigned char>(code(j))];
    const __m128d seen = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&m.seen)));
    const __m128d unseen = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&m.unseen)));
    const __m128d one = _mm_set_sd(1.0), pj = _mm_load_sd(parm + p(j));
    const __m128d u = _mm_sub_sd(one, _mm_and_pd(unseen, pj));
    const double oa = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(seen, pj), _mm_andnot_pd(seen, u)));
    const double od = _mm_cvtsd_f64(_mm_andnot_pd(seen, one));
    const double alive = a * s * oa;
    d = (a * (1.0 - s) + d) * od;
    a = alive;
  }
}

// The same steps for two histories at once, one in each lane (record 1 in
// the low lane): the same operations on each lane as on one history, so the
// same bits and flags, while the two recursions run side by side. The two
// read the same cells of their reals (parm1 and parm2) and have their own
// codes and trails.
template <class Phi, class P, class Code1, class Code2, class Interval>
inline __attribute__((always_inline)) void live_recapture_steps2(int from, int to, Phi phi, P p, Code1 code1, Code2 code2, Interval interval,
                                  bool unequal, const double* parm1, const double* parm2, __m128d& a, __m128d& d,
                                  double* trail1 = nullptr, double* trail2 = nullptr) {
  const __m128d one = _mm_set1_pd(1.0);
  for (int j = from; j < to; ++j) {
    if (trail1) {
      _mm_storel_pd(trail1 + 2 * j, a);
      _mm_storel_pd(trail1 + 2 * j + 1, d);
      _mm_storeh_pd(trail2 + 2 * j, a);
      _mm_storeh_pd(trail2 + 2 * j + 1, d);
    }
    __m128d s;
    if (unequal) {
      const double t = static_cast<double>(interval(j));
      s = _mm_set_pd(std::pow(parm2[phi(j)], t), std::pow(parm1[phi(j)], t));
    } else {
      s = _mm_loadh_pd(_mm_load_sd(parm1 + phi(j)), parm2 + phi(j));
    }
    const PairMasks& masks = pair_masks[3 * code_class[static_cast<unsigned char>(code1(j))] +
                                        code_class[static_cast<unsigned char>(code2(j))]];
    const __m128d seen = _mm_load_pd(masks.seen), unseen = _mm_load_pd(masks.unseen);
    const __m128d pj = _mm_loadh_pd(_mm_load_sd(parm1 + p(j)), parm2 + p(j));
    const __m128d u = _mm_sub_pd(one, _mm_and_pd(unseen, pj));
    const __m128d oa = _mm_or_pd(_mm_and_pd(seen, pj), _mm_andnot_pd(seen, u));
    const __m128d od = _mm_andnot_pd(seen, one);
    const __m128d alive = _mm_mul_pd(_mm_mul_pd(a, s), oa);
    d = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(a, _mm_sub_pd(one, s)), d), od);
    a = alive;
  }
}

// The result of a history of probability p. A probability that is not a
// number keeps its logarithm not a number, so the objective shows it
// instead of a finite floor.
inline ChprobResult live_recapture_result(double p) {
  return {p, std::isnan(p) ? p : std::log(std::max(status_module::minlog, p))};
}
