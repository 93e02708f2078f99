#pragma once
// data_module: the model of PROC ESTIMATE, over the data set of PROC CHMATRIX
// (input/data_set.h).
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "base/listing.h"
#include "base/farray.h"
#include "base/model_settings.h"
#include "base/records.h"
#include "input/data_set.h"
#include "model/model_object.h"
#include "model/transform_work.h"

namespace data_module {

// ---- the model of the last PROC ESTIMATE ---------------------------------------

// The real parameters of a beta vector (historically `tranlg`): the design matrix completed for
// record ihist (or other_values), times the scaled betas, through the link of
// each parameter; fixed reals take their values. beta is the full beta vector
// (free entries overwritten from xbeta on a full recompute). A full recompute
// runs when ihist is 1 or refresh is set; otherwise only the rows with
// covariates or functions are recomputed, from the last full call with the same work.
void reals_from_betas(base::Listing& listing, const model::Model& model, model::TransformWork& work, int nbeta, const double* xbeta, double* parm,
                      double* beta, FArray<double, 2>& design, int ihist, int refresh,
                      const double* other_values = nullptr);

// The real parameter of linear predictor x under a link, as reals_from_betas gives it
// when no multinomial set is in use (the sets' links then see no members);
// only for links that link_has_value (reals_from_betas stops on the others).
double link_real(status_module::Link link, double x);
bool link_has_value(status_module::Link link);

// Writes the listing block of one element of a model's PIMs.
void print_pim2(base::Listing& listing, const model::Pims& pims, int iparameter, int istrta, int jstrta, int igrps);

// Completes a design matrix for one animal: covariate cells and design
// functions. Covariates come from other_values when given, else from record
// ihist. beta is the full beta vector (fixed betas included), read by NLBETA.
// The functions' arguments are worked out in the caller's transform work.
void updatedm(const model::Model& model, model::TransformWork& transform, FArray<double, 2>& design, int ihist, int nbeta, const double* xbeta, const double* beta,
              const double* other_values = nullptr);

}  // namespace data_module
