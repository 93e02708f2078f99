// The shared history-probability routine: entry scans, the arm of the data
// type and the common exit.
#include <cmath>

#include "driver/status_module.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

struct Scans {
  int first1, last1, lastlc;
};

// One arm per family of data types. The families' arms are added as their
// likelihoods are built; until then a data type reaches the default arm.
using Arm = ChprobResult (*)(std::span<const Cell2>, int, int, int, const double*, const Scans&);

Arm arm_of(int /*dattyp*/) { return nullptr; }

}  // namespace

ChprobResult chprob(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm) {
  const Scans scans{dm::first1(histry), dm::last1(histry), dm::lastlc(histry)};
  const Arm arm = (sm::dattyp >= 3 && sm::dattyp <= 169) ? arm_of(sm::dattyp) : nullptr;
  if (!arm) sm::error("Incorrect value of DATTYP.");
  ChprobResult r = arm(histry, ihist, igroup, lost, parm, scans);
  if (r.p != 1.0 && r.logp == 0.0) sm::error("result_var has an error for this data type.  LOGLIKE not computed.");
  return r;
}
