// The data-type step of PROC ESTIMATE: the history-probability routine of
// the data type, the primary-period lengths some data types need, the bounds
// of pim2 and the number of derived parameters.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "driver/type_sets.h"
#include "driver/status_module.h"
#include "estimate/estmat.h"
#include "input/catalogue.h"
#include "likelihood/chprob.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {


enum class Periods { none, lengths, lengths_and_largest };

}  // namespace

void estmat_data_type_step() {
  // The bounds every data type starts from; the periods are counted as
  // they stand on entry, before a data type below recounts them.
  dm::pim2index2lobd = 1;
  dm::pim2index2upbd = sm::nstrta;
  dm::pim2index3lobd = 1;
  dm::pim2index3upbd = std::max(sm::nstrta, sm::nprimy);
  dm::chprobpointer = nullptr;

  const int t = sm::dattyp;
  if (t < 1 || t > 185) sm::error("An invalid value of DATTYP was set in proc chmatrix.");
  const ChprobFn routine = chprob_routine(t);
  if (routine == nullptr)
    sm::error("The likelihood of data type " + sm::adjustfmt(t) + " (" +
              std::string(catalogue::display_names[static_cast<std::size_t>(t - 1)]) +
              ") is not available in this version.");
  dm::chprobpointer = routine;

  // Counts in 64 bits: a product of the data dimensions must not wrap.
  using I = std::int64_t;
  const I G = sm::ngrps, K = sm::noccas, S = sm::nstrta, E = sm::nevents;
  const I Ep = sm::neventsp, Ebr = sm::neventsbr, Elr = sm::neventslr;
  // PROC CHMATRIX allows no fewer than one mixture; a zero would divide by zero.
  const int M = std::max(sm::nmixtures, 1);
  Periods periods = Periods::none;
  bool periods_are_occasions = false;
  int upbd2 = dm::pim2index2upbd, upbd3 = dm::pim2index3upbd;

  // What the data type does to the periods and the pim2 bounds.
  if (one_of(t, {7, 13, 18, 146, 162, 28, 29, 108, 109, 152, 153, 32, 147, 124, 170}) || between(t, 39, 47) ||
      between(t, 55, 60) || one_of(t, {30, 110, 154, 157}) || between(t, 67, 102) || between(t, 148, 150) ||
      between(t, 163, 169) || between(t, 33, 38) || between(t, 61, 66) || between(t, 104, 106))
    periods = Periods::lengths;
  if (one_of(t, {103, 114, 158, 119, 120, 159, 121, 122, 126, 141, 142, 184}))
    periods = Periods::lengths_and_largest;
  if (t == 115 || t == 160 || between(t, 171, 174)) periods_are_occasions = true;
  if (t == 123 || t == 143 || t == 175) upbd2 = static_cast<int>(K / M);
  if (t == 125) {
    upbd2 = static_cast<int>(S + 1);
    periods = Periods::lengths;
  }
  if (t == 178 || t == 185) upbd2 = upbd3 = static_cast<int>(S + E);
  if (t == 179 || t == 180) {
    upbd2 = static_cast<int>(2 * S + Ep + Ebr + Elr);
    upbd3 = static_cast<int>(S + Ep + Ebr + Elr);
  }

  if (periods != Periods::none) estmat_fillminlen();
  if (periods == Periods::lengths_and_largest) {
    int largest = 0;
    for (int v : dm::minlen) largest = std::max(largest, v);
    dm::maxprimoccas = largest;
  }
  if (periods_are_occasions) sm::nprimy = sm::noccas;
  dm::pim2index2upbd = upbd2;
  dm::pim2index3upbd = upbd3;

  const I P = sm::nprimy;
  I n = 0;
  if (one_of(t, {4, 5, 12, 107, 113, 116, 145, 151, 155, 156, 161}) || between(t, 22, 27) || between(t, 48, 54) ||
      between(t, 127, 129))
    n = G;
  else if (one_of(t, {7, 13, 18, 146, 162}) || between(t, 39, 47) || between(t, 55, 60))
    n = G * P;
  else if (one_of(t, {31, 136}) || between(t, 15, 17) || between(t, 131, 134))
    n = 2 * G * (K - 1);
  else if (t == 19)
    n = 2 * G * (K - 1) + G * (K + 1);
  else if (one_of(t, {28, 29, 108, 109, 152, 153}))
    n = 3 * G * (P - 1);
  else if (one_of(t, {30, 110, 154, 157}) || between(t, 67, 102) || between(t, 148, 150) || between(t, 163, 169))
    n = G * (3 * P - 2);
  else if (one_of(t, {32, 119, 126}))
    n = S * (G * K + 5 * G * P);
  else if (between(t, 33, 38) || between(t, 61, 66) || t == 147)
    n = G * S * P;
  else if (one_of(t, {111, 112, 117, 118}))
    n = 2 * G;
  else if (t == 114 || t == 158)
    n = G * K;
  else if (t == 115)
    n = 3 * G * (K * (K + 1) / 2);
  else if (t == 120 || t == 159)
    n = 2 * G * K;
  else if (t == 124)
    n = G * (P * (S + 2) + (S + 1) * (S + 1) * (P - 1));
  else if (t == 137)
    n = 3 * G;
  else if (t == 141)
    n = 9 * G * P;
  else if (t == 142 || t == 184)
    n = G * S * (K + 7 * P);
  else if (t == 144)
    n = G * (K + 3);
  else if (t == 160 || between(t, 171, 174))
    n = 3 * G * K;
  else if (t == 170)
    n = G * (5 * P + K - 2);
  else if (t == 175)
    n = G * (3 * P - 2);
  else if (t == 177)
    n = sm::nspeciesocc < 0 || sm::nspeciesocc > 30 ? std::numeric_limits<I>::max() : G * (I{1} << sm::nspeciesocc);
  else if (t == 183 || t == 185)
    n = 2 * G * K * (S + 1) + 5 * G;
  if (n > std::numeric_limits<std::int32_t>::max())
    sm::error("Data type " + sm::adjustfmt(t) + " would have more derived parameters than can be counted.");
  sm::numderivedmcmcpar = static_cast<int>(std::max<I>(n, 0));
}
