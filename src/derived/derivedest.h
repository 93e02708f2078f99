#pragma once
// The derived parameters of a fitted model: the sets of its data type,
// printed and appended to the variance-covariance file.
#include "base/farray.h"

// The arguments of one call of derivedest, as a family of sets sees them.
struct DerivedCall {
  int nbeta;
  FArray<double, 1>& betast;  // the betas at the optimum
  FArray<double, 1>& parm;    // the real parameters
  FArray<double, 2>& v;       // variance-covariance matrix of the betas
  FArray<double, 2>& vcrmat;  // and of the real parameters
  FArray<double, 1>& beta;    // the full beta vector of the transform
  FArray<double, 2>& design;  // the design matrix
  int& k;                     // the full-beta flag of the transform
};

// The derived sets of one family of data types.
using DerivedSetsFn = void (*)(DerivedCall& call);

namespace derived_state {
// The sets of the model's data type, chosen when the model is set up;
// nullptr when this version computes none.
inline DerivedSetsFn derivedsets = nullptr;
}  // namespace derived_state

void derivedest(int nbeta, FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 2>& v,
                FArray<double, 2>& vcrmat, FArray<double, 1>& beta, FArray<double, 2>& design, int& icflag);
