// The fit statistics of an estimation pass and the residual file.
#include "estimate/fit_statistics.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "estimate/output_files.h"
#include "likelihood/resid.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

// With L 210, xlogs 200, nobs 8, K 3 and n 40, the deviance is 10 on 5 degrees of freedom and
// c-hat is 2. AIC is 210 + 6 = 216, AICc adds 24 / 36 to give about 216.67, and QAIC is 6 + 210 /
// 2 = 111.
FitStatistics fit_statistics(double L, double xlogs, std::int64_t nobs, std::int32_t K, double n, bool quasi) {
  FitStatistics s;
  s.deviance = L - xlogs;
  s.df = nobs - K;
  s.chat = s.df >= 1 ? s.deviance / static_cast<double>(s.df) : 1.0;
  const std::int64_t two_k = 2 * static_cast<std::int64_t>(K);
  const std::int64_t correction = two_k * (static_cast<std::int64_t>(K) + 1);
  const double divisor = n - static_cast<double>(static_cast<std::int64_t>(K) + 1);
  const double small_sample = static_cast<double>(correction) / divisor;
  const double log_n = std::log(n);
  s.aic = L + static_cast<double>(two_k);
  s.aicc = L + static_cast<double>(two_k) + small_sample;
  s.bic = L + log_n * static_cast<double>(K);
  // Only the likelihood term is divided by c-hat; the penalties stay whole. When df is below 1, c
  // is 1 and the quasi forms equal the plain ones. Without quasi the three fields keep 0.0, so a
  // caller must not print them.
  if (quasi) {
    const double c = s.chat;
    s.qaic = static_cast<double>(two_k) + L / c;
    s.qaicc = static_cast<double>(two_k) + L / c + small_sample;
    s.qbic = log_n * static_cast<double>(K) + L / c;
  }
  return s;
}

PearsonStatistics pearson_statistics(double chisq, double sumoe, std::int32_t nposs, std::int32_t K,
                                     std::int32_t ngrp) {
  PearsonStatistics p;
  // Widened before the subtraction, so large counts cannot wrap on the way to a result that may be
  // zero or negative.
  const std::int64_t df = static_cast<std::int64_t>(nposs) - K - ngrp;
  p.df = static_cast<std::int32_t>(df);
  p.chat = df >= 1 ? chisq / static_cast<double>(df) : 1.0;
  // The first test is df >= 1 again. The second turns away a sum that is zero, negative, NaN or
  // too small to change 1.0 when added to it.
  if (ngrp < static_cast<std::int64_t>(nposs) - K && 1.0 + sumoe > 1.0) {
    const double cells = static_cast<double>(static_cast<std::int64_t>(nposs) - ngrp);
    p.has_sbar = true;
    p.sbar = (sumoe - static_cast<double>(nposs)) / cells;
    // The divisor equals 1 + s-bar, written out in full. With nposs 20, K 3, ngrp 2, chisq 30 and
    // sumoe 24.5, the Pearson c-hat is 30 / 15 = 2, s-bar is 4.5 / 18 = 0.25 and Fletcher's c-hat
    // is 2 / (22.5 / 18) = 1.6.
    p.fletcher = (chisq / static_cast<double>(df)) / ((sumoe - static_cast<double>(ngrp)) / cells);
  }
  return p;
}

namespace {

// A value line: the listing ends it with 10 blanks unless `short_tail`; the
// screen copy never does.
void real_line(base::Listing& listing, const model::Model& model, const std::string& label, double value, bool short_tail = false) {
  const std::string text = label + model.name + " = " + sm::adjustl(listing.f14(value));
  listing.linchk(1);
  listing.sysout.put("(1x,a)", short_tail ? text : text + std::string(10, ' '));
  listing.syscrn.put("(3x,a)", text);
}

// Unlike real_line, both copies end in the 10 blanks, and the caller picks the screen margin:
// three blanks or one.
void integer_line(base::Listing& listing, const model::Model& model, const std::string& label, std::int64_t value, bool indented_screen = false) {
  const std::string tail(10, ' ');
  listing.linchk(1);
  listing.sysout.put("(1x,a,a,a,i0,a)", label, model.name, " = ", value, tail);
  listing.syscrn.put(indented_screen ? "(3x,a,a,a,i0,a)" : "(1x,a,a,a,i0,a)", label, model.name, " = ", value, tail);
}

// Writes the residual file and returns its two sums. The file is created
// anew for every model, so it holds the rows of the last one.
void write_residual_file(base::Job& job, const input::DataSet& data, const FArray<double, 3>& cell_probabilities, double& chisq, double& sumoe) {
  base::Listing& listing = job.listing;
  const std::string name(sm::trim_right(job.options.filres));
  estmat_refuse_unsafe_output(job, name, "residual");
  // Cleared so that a failed open does not report the reason of some earlier call; if it is still
  // zero, the message says the reason is unknown.
  errno = 0;
  if (!listing.sysres.open_write(name)) {
    const int err = errno;
    sm::error("Cannot open the residual file " + name + ": " + (err ? std::strerror(err) : "unknown reason") + ".");
  }
  errno = 0;
  resid(listing, data, cell_probabilities, chisq, sumoe);
  // A residual file that lost rows (a full disc, a failing device) must not
  // end in NORMAL EXIT: the run stops as after a failed write of the
  // variance-covariance file.
  std::FILE* file = listing.sysres.file();
  // Rows may still sit in the stream's buffer, so the flush brings a late write error to light,
  // while ferror remembers one from an earlier row.
  const bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  // Saved before the close, which may change errno.
  const int err = errno;
  listing.sysres.close();
  if (failed)
    sm::error("Writing the residual file " + name + " failed: " +
              (err ? std::strerror(err) : "the system refused the write") + ".");
}

}  // namespace

void estmat_fit_statistics(base::Job& job, const model::Model& model, const estimate::Settings& settings, estimate::Fit& fit) {
  base::Listing& listing = job.listing;
  const std::int32_t K = fit.pass.estimated_count;
  const FitStatistics s =
      fit_statistics(fit.pass.minus2lnl, fit.saturated_minus2lnl, fit.nobs, K, fit.ess, settings.quasi);
  real_line(listing, model, "DEVIANCE ", s.deviance);
  integer_line(listing, model, "DEVIANCE Degrees of Freedom ", s.df);
  real_line(listing, model, "c-hat ", s.chat);
  real_line(listing, model, "AIC ", s.aic);
  real_line(listing, model, "AICc ", s.aicc);
  real_line(listing, model, "BIC ", s.bic);
  if (settings.quasi) {
    fit.pass.chat = s.chat;
    real_line(listing, model, "QAIC ", s.qaic, true);
    real_line(listing, model, "QAICc ", s.qaicc, true);
    real_line(listing, model, "QBIC ", s.qbic);
  } else {
    fit.pass.chat = 1.0;
  }
  if (fit.nfree < 1) return;

  double chisq = 0.0, sumoe = 0.0;
  write_residual_file(job, model.data(), fit.pass.cell_probabilities, chisq, sumoe);
  // The array has an entry for each record and group, and the Pearson block needs just the two
  // sums, so its memory goes back here.
  fit.pass.cell_probabilities.deallocate();
  real_line(listing, model, "Pearson Chisquare ", chisq);
  // Without possible cells there are no degrees of freedom to form, so the block ends after the
  // chi-square.
  if (fit.ncells < 1) return;
  const PearsonStatistics p = pearson_statistics(chisq, sumoe, fit.ncells, K, fit.nmult);
  integer_line(listing, model, "Possible Encounter Histories ", fit.ncells, true);
  integer_line(listing, model, "Pearson Chisquare df ", p.df, true);
  real_line(listing, model, "Pearson chat ", p.chat);
  real_line(listing, model, "Sum(Observed/Expected) ", sumoe);
  if (p.has_sbar) real_line(listing, model, "s-bar ", p.sbar);
  // Printed also when s-bar is not; it is then the default 1.0.
  real_line(listing, model, "Fletcher chat ", p.fletcher);
}
