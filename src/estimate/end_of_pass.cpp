// The end of an estimation pass and of the procedure: the real records of
// the variance-covariance file, the derived parameters, the singular beta of
// LOOP, and the clean-up of the model.
#include <cfenv>
#include <filesystem>
#include <vector>

#include "base/arrays.h"
#include "base/binary_unit.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "base/model_settings.h"
#include "base/runtime.h"
#include "base/text_helpers.h"
#include "base/timing_module.h"
#include "derived/derivedest.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "model/design.h"
#include "numerics/linpack.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The record is the tag followed directly by the raw doubles, with no count, so a reader has to
// know the length from elsewhere. The callers keep the tags at eight characters, which is why
// "REAL SE " ends in a blank.
void real_record(base::Listing& listing, const char* tag, const FArray<double, 1>& values) {
  units::RecordBuilder r;
  r.text(tag);
  for (double v : values) r.real64(v);
  if (!listing.sysvcm.write_record(r.bytes()))
    sm::error("Cannot write the variance-covariance file " + listing.sysvcm.name() + ".");
}

}  // namespace

void estmat_real_records_and_derived(base::Listing& listing, const input::DataSet& data, const model::Model& model, estimate::Fit& fit) {
  estimate::PassResults& pass = fit.pass;
  if (listing.sysvcm.is_open()) {
    real_record(listing, "REAL PAR", fit.parm);
    real_record(listing, "REAL SE ", pass.parmse);
    real_record(listing, "REAL LCI", pass.parmlci);
    real_record(listing, "REAL UCI", pass.parmuci);
    sm::matprt(listing, pass.vcrmat);
  }
  // The standard errors and limits are needed only for the records above. vmat and vcrmat stay
  // allocated because derivedest still takes both.
  pass.parmse.deallocate();
  pass.parmlci.deallocate();
  pass.parmuci.deallocate();
  // Flags left by earlier arithmetic are cleared here, so that the check after derivedest reports
  // only what the derived parameters raised.
  runtime::clear_fp_flags();
  int icflag = 0;
  derivedest(listing, data, model, fit.nfree, fit.betast, fit.parm, pass.vmat, pass.vcrmat, fit.beta, fit.design, icflag,
             pass.chat);
  const auto t = pass.clock.end_timing();
  const std::string line = ffmt::format("(/1x,9a)", "To compute parameter estimates, CPU Time was ", t[0], " ", t[1],
                                        " and System Time was ", t[2], " ", t[3], ".");
  listing.sysout.write(line);
  listing.syscrn.write(line);
  listing.check_ieee_exceptions("processing derived parameters");
  pass.vcrmat.deallocate();
  pass.vmat.deallocate();
}

bool estmat_singular_beta(base::Job& job, model::Model& model, estimate::Fit& fit) {
  base::Listing& listing = job.listing;
  const int n = fit.nfree;
  const FArray<double, 1>& h = fit.pass.hessian;
  // The smaller of the two counts decides: with 5 free betas, 5 by threshold and 4 by gap, one is
  // still fixed. When both counts equal n, or the betas were read back, nothing is.
  if (n <= std::min(fit.pass.estimated_count, fit.pass.gap_count) || job.options.onlyrealderiv != 0 || n < 1 || !h.allocated())
    return false;
  // The information matrix is rebuilt from its packed copy, since the decomposition destroyed the
  // full one. For n = 3, h(4) is element (2,2) and h(5) fills (2,3) and (3,2).
  FArray<double, 2> v(n, n);
  int k = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      ++k;
      v(j, i) = v(i, j) = h(k);
    }
  // A zero in jpvt marks a column as free to move. With pivoting on, each step of dqrdc takes the
  // column with the largest remaining norm, so the last one is most nearly a combination of the
  // others.
  std::vector<int> jpvt(static_cast<std::size_t>(n), 0);
  std::vector<double> qraux(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
  numerics::dqrdc(v.data(), n, n, n, qraux.data(), jpvt.data(), work.data(), 1);
  // The width is the digits of n plus one separating blank, for example 3 when n is 12.
  const int width = n < 10 ? 2 : n < 100 ? 3 : n < 1000 ? 4 : 5;
  listing.linchk(3);
  std::string order = "\n Attempted ordering of parameters by estimatibility:\n";
  for (int c = 0; c < n; c += 25) {
    std::string line = " ";
    for (int m = c; m < std::min(n, c + 25); ++m) {
      std::string number = sm::adjustfmt(jpvt[static_cast<std::size_t>(m)]);
      line += std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(number.size()))), ' ') + number;
    }
    order += line + "\n";
  }
  listing.sysout.write(order);
  const int last = jpvt[static_cast<std::size_t>(n - 1)];
  // jpvt counts free betas only, so bindex is searched for the model's own number. With bindex
  // (1,0,2,3) and last = 2, b becomes 3; 0 means not found, as positions start at 1.
  int b = 0;
  for (int i = 1; i <= model.ncovs_nlbetas; ++i)
    if (model.bindex(i) == last) {
      b = i;
      break;
    }
  if (b == 0) {
    std::string index;
    for (int v2 : model.bindex) index += " " + sm::adjustfmt(v2);
    listing.sysout.write(" \n  Number of Beta Parameters Estimated=" + sm::adjustfmt(n) +
                     "\n  Number of Beta Parameters in the model=" + sm::adjustfmt(model.ncovs_nlbetas) +
                     "\n Beta Index Array:" + index + "\n");
    sm::error("Did not find singular parameter in BINDEX!");
  }
  const std::string line = ffmt::format("(1x,a,i0,a)", "Beta number ", b, " is a singular value.");
  listing.sysout.write(line);
  listing.syscrn.write(line);
  fit.last_fixed_beta = b;
  model.bindex(b) = 0;
  fit.beta(b) = 0.0;
  // The remaining free betas are renumbered without a hole: (1,0,0,3) becomes (1,0,0,2). The
  // caller lowers nfree by one to match.
  int c = 0;
  for (int j = 1; j <= model.ncovs_nlbetas; ++j)
    if (model.bindex(j) >= 1) model.bindex(j) = ++c;
  fit.previous_beta = fit.beta;
  listing.check_ieee_exceptions("determining singular parameters");
  return true;
}

void estmat_close_and_clean_up(base::Job& job, bool close_file) {
  base::Listing& listing = job.listing;
  if (close_file) {
    const std::string name = listing.sysvcm.name();
    listing.sysvcm.close();
    // A file of this name is a scratch copy: it goes once the model is done.
    if (std::string(sm::trim_right(job.options.filvcm)) == "VORL.VCM") {
      // With an error code, remove does not throw, so a file that is absent or cannot be deleted
      // does not stop the job.
      std::error_code ec;
      std::filesystem::remove("VORL.VCM", ec);
    }
  }
}
