// The beta table, the beta records of the variance-covariance file and
// their read-back.
#include "estimate/beta_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "base/timing_module.h"
#include "catalogue/data_types.h"
#include "estimate/vc_file.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// Clamping comes before the narrowing cast, so an oversized product cannot wrap. With G=2 and T=0,
// g * (tt - 1) is -2 and becomes 0; a product of 3000000000 becomes 2147483647.
std::int32_t held(std::int64_t v) {
  constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, top));
}

// Multiplies (to the user's scale) or divides beta and vcmat by the scale
// factors.
void rescale(const model::Model& model, bool to_user, FArray<double, 1>& beta, FArray<double, 2>& vcmat) {
  // Nothing records which scale the values are on, so each call to the user's scale must be
  // matched by one call back; repeating a direction would apply the factors twice.
  const int nb = model.ncovs_nlbetas;
  for (int i = 1; i <= nb; ++i) {
    const double f = model.scalefactor(i);
    beta(i) = to_user ? beta(i) * f : beta(i) / f;
  }
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) {
      // A covariance carries the factors of both its betas, and a variance the square of one. With
      // factors 2 and 10, an internal covariance of 0.03 becomes 0.6 for the user.
      const double f = model.scalefactor(i) * model.scalefactor(j);
      vcmat(i, j) = to_user ? vcmat(i, j) * f : vcmat(i, j) / f;
    }
}

// The vectors count from 0 while the betas count from 1, so beta i is at index i - 1.
struct BetaColumns {
  std::vector<double> se, lci, uci;
};

// Expects beta and vcmat on the same scale. A variance of 0.04 with chat 2.25 gives a standard
// error of 0.2 * 1.5 = 0.3 and limits about 0.588 either side of the beta.
BetaColumns beta_columns(const model::Model& model, const FArray<double, 1>& beta, const FArray<double, 2>& vcmat, double chat) {
  const int nb = model.ncovs_nlbetas;
  BetaColumns c;
  for (int i = 1; i <= nb; ++i) {
    const double se = beta_standard_error(vcmat(i, i), chat);
    c.se.push_back(se);
    c.lci.push_back(beta(i) - z95 * se);
    c.uci.push_back(beta(i) + z95 * se);
  }
  return c;
}

// The matrix of the betas must cover every beta; when the expansion to all
// betas could not be made, no table or record may pass off the wrong rows.
void require_full_matrix(const model::Model& model, const FArray<double, 2>& vcmat) {
  const int nb = model.ncovs_nlbetas;
  if (vcmat.extent(1) != nb || vcmat.extent(2) != nb)
    sm::error("The variance-covariance matrix of the " + sm::adjustfmt(nb) +
              " betas could not be formed; no beta table or variance-covariance file can be written.");
}

}  // namespace

std::int32_t announced_derived_estimates(int t, int G, int T, int S, int P, int licovs, int nspecies) {
  // Widened before multiplying, because a product of ints could overflow before held() sees it.
  const std::int64_t g = G, tt = T, s = S, p = P;
  using datatypes::Announced;
  switch (datatypes::of(t).announced) {
    case Announced::none: return 0;
    case Announced::g: return held(g);
    case Announced::g_t1_without_covariates: return licovs != 0 ? 0 : held(g * (tt - 1));
    case Announced::gt: return held(g * tt);
    case Announced::gp: return held(g * p);
    case Announced::gsp: return held(g * s * p);
    case Announced::gst: return held(g * s * tt);
    case Announced::gs_t1: return held(g * s * (tt + 1));
    // With G=2, S=2 and P=3 this is 2 * 3 * 3 * 2 = 36; a single primary period gives 0.
    case Announced::robust_multistate_occupancy: return held(g * (s + 1) * (s + 1) * (p - 1));
    // The range test comes before the shift, which is undefined for a negative count; a 32-bit G
    // shifted by at most 31 still fits in 64 bits. Three species and G=2 give 2 << 3 = 16.
    case Announced::species: return nspecies >= 32 || nspecies < 0 ? 0 : held(g << nspecies);
  }
  return 0;
}

double beta_standard_error(double variance, double chat) {
  // Tested first because std::max(0.0, NaN) returns 0.0, which would present an unknown variance
  // as a standard error of zero.
  if (std::isnan(variance)) return variance;
  return std::sqrt(std::max(0.0, variance) * chat);
}

void estmat_beta_table(base::Listing& listing, const model::Model& model, const estimate::Settings& settings, estimate::Fit& fit) {
  const input::DataSet& data = model.data();
  FArray<double, 2>& vcmat = fit.pass.vcmat;
  require_full_matrix(model, vcmat);
  // Works in place on the fit, after the size check because rescale indexes every beta's row and
  // column.
  if (!settings.nostanddm) rescale(model, true, fit.beta, vcmat);
  listing.check_ieee_exceptions("computing the variance-covariance matrix");

  if (listing.lines < 11) listing.headng();
  const std::string link(sm::trim_right(sm::link_name(model.nlink)));
  listing.sectionhead(link + " Link Function Parameters of " + model.name, 90, 2);
  listing.linchk(6);
  listing.sysout.put("(62x,'95% Confidence Interval')");
  listing.sysout.put("(4x,'Parameter',14x,'    Beta         Standard Error',5x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,25('-'),4(2x,'--------------'))");
  const BetaColumns c = beta_columns(model, fit.beta, vcmat, fit.pass.chat);
  for (int i = 1; i <= model.ncovs_nlbetas; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    listing.linchk(1);
    listing.sysout.put("(1x,i4,':',a,t27,4('  ',a14))", i, model.blabel(i).text, listing.f14(fit.beta(i)), listing.f14(c.se[k]),
                   listing.f14(c.lci[k]), listing.f14(c.uci[k]));
  }

  // Kept in the pass because estmat_write_beta_records puts it in the file header.
  fit.pass.derived_estimates = announced_derived_estimates(data.dattyp, data.ngrps, data.noccas, data.nstrta,
                                                          model.period_count, model.licovs, data.nspeciesocc);
}

void estmat_write_beta_records(base::Job& job, const input::DataSet& data, const model::Model& model,
                               const estimate::Settings& settings, estimate::Fit& fit) {
  base::Listing& listing = job.listing;
  vcfile_open_write(job);
  // Leaves before the matrix check, so a pass without free betas needs no matrix, and its scale is
  // left alone.
  if (fit.nfree < 1) {
    // Nothing was estimated: no derived estimates are announced either.
    vcfile_write_header(listing, fit.nfree, model.nlogit, data.ngrps, 0);
    return;
  }
  FArray<double, 2>& vcmat = fit.pass.vcmat;
  require_full_matrix(model, vcmat);
  // The header counts all betas, not just the free ones, to agree with the records and matrix rows
  // that follow.
  vcfile_write_header(listing, model.ncovs_nlbetas, model.nlogit, data.ngrps, fit.pass.derived_estimates);
  const BetaColumns c = beta_columns(model, fit.beta, vcmat, fit.pass.chat);
  vcfile_write_values(listing, "BETA PAR", fit.beta.span());
  vcfile_write_values(listing, "BETA SE ", c.se);
  vcfile_write_values(listing, "BETA LCI", c.lci);
  vcfile_write_values(listing, "BETA UCI", c.uci);
  sm::matprt(listing, vcmat);

  const FArray<int, 1>& flags = settings.profile_flags;
  // The flags may be unallocated, so that is tested before they are walked; one nonzero flag is
  // enough.
  const bool profiles = flags.allocated() && std::any_of(flags.begin(), flags.end(), [](int f) { return f != 0; });
  if (profiles) {
    FArray<double, 1>& beta_se = fit.pass.beta_se;
    beta_se.allocate(model.ncovs_nlbetas);
    // These stay on the user's scale, unlike beta and vcmat, which are divided back below.
    for (int i = 1; i <= model.ncovs_nlbetas; ++i) beta_se(i) = c.se[static_cast<std::size_t>(i - 1)];
  }

  // Back to the internal scale; with NOSTANDDM every factor is 1.
  rescale(model, false, fit.beta, vcmat);
}

void estmat_read_back_betas(base::Job& job, const input::DataSet& data, const model::Model& model, estimate::Fit& fit) {
  base::Listing& listing = job.listing;
  // The read-back is this pass's phase: the timing line of the parameter
  // estimates reports the time from here, as it reports the time from the
  // inversion after a fit.
  fit.pass.clock.start();
  const int nb = model.ncovs_nlbetas;
  VcFileBetas read = vcfile_read_betas(listing, std::string(sm::trim_right(job.options.filvcmonlyrealderiv)), nb, model.nlogit, data.ngrps);
  fit.pass.derived_estimates = read.nests;
  // A count of at least 1 also keeps estmat_write_beta_records from stopping after the header.
  fit.nfree = nb;
  for (int i = 1; i <= nb; ++i) fit.beta(i) = read.beta[static_cast<std::size_t>(i - 1)];
  FArray<double, 2>& vcmat = fit.pass.vcmat;
  FArray<double, 2>& vmat = fit.pass.vmat;
  vcmat = std::move(read.vcmat);
  vmat.allocate(nb, nb);
  for (int i = 1; i <= nb; ++i) {
    const int bi = model.bindex(i);
    // An index below 1 means the beta has no place in betast or vmat, so it is skipped there but
    // keeps its value in fit.beta.
    if (bi < 1) continue;
    // Only the copy is divided; fit.beta stays on the user's scale because
    // estmat_write_beta_records does its own division later.
    fit.betast(bi) = fit.beta(i) / model.scalefactor(i);
    for (int j = 1; j <= i; ++j) {
      const int bj = model.bindex(j);
      if (bj < 1) continue;
      // Reads only the upper triangle of vcmat (j <= i) and writes both halves of vmat, which
      // makes it exactly symmetric. With factors 2 and 10, 0.6 in the file returns to 0.03.
      const double x = vcmat(j, i) / (model.scalefactor(j) * model.scalefactor(i));
      vmat(bj, bi) = x;
      vmat(bi, bj) = x;
    }
  }
}
