#pragma once
// The history sum at several beta vectors in one pass over the records: the
// objective's hot path, behind func and func_vectors.
#include "base/farray.h"
#include "base/model_settings.h"
#include "model/model_object.h"

class Evaluation;

// The sums of one beta vector over all records: the log-likelihood terms
// and the bound penalties, as the chunked sum of func forms them.
struct HistorySums {
  __float128 loglike = 0;
  double penalty = 0.0;
};

// Beta vectors per pass, the base included (one bit each in a mask).
inline constexpr int pass_vectors = 64;

// The history sums at nv beta vectors (1 <= nv <= pass_vectors), vector v
// at x[v * nbeta .. v * nbeta + nbeta - 1], vector 0 the base, into
// sums[0 .. nv - 1], the routine's calls made with the contexts of
// `evaluation`: the same bits as func's chunked sum at each vector, for
// any thread count. Transforms each vector in turn on parm, beta and design
// as func does (the last vector's transform stays there).
// There are records.
//
// A pass serves any history-probability routine (a record is computed again
// only for the vectors that change a real its routine declares it reads),
// individual covariates, several groups, losses on capture, fixed reals,
// unequal time intervals, and multinomial links without individual
// covariates; live recaptures (live_recaptures) have a loop of their own on the
// compact layout when the parameter index matrices cover every release.
// It returns false, having summed nothing (the arrays may hold a vector's
// transform), for the models it does not serve: design functions;
// multinomial links with individual covariates; a data set without its
// compact layout; scaled betas that are not finite where individual
// covariates are used. The caller then evaluates one vector at a time.
bool history_sums(const input::DataSet& data, Evaluation& evaluation, int nbeta, const double* x, int nv, FArray<double, 1>& parm,
                  FArray<double, 1>& beta, FArray<double, 2>& design, HistorySums* sums);

// How a pass serves the model: not at all (each vector is then
// evaluated on its own), through the routine's pointer, or with the loop of
// live recaptures on the compact layout.
enum class PassKind { none, routine, live_recaptures };
PassKind pass_kind(const model::Model& model, const FArray<double, 2>& design);
