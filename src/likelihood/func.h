#pragma once
// The objective: minus twice the log-likelihood of the data under the current
// model plus the penalties, and its finite-difference gradient.
#include "base/farray.h"

void func(int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
          FArray<double, 2>& design);
void funcg(int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& grad, FArray<double, 1>& parm,
           FArray<double, 1>& beta, FArray<double, 2>& design);

// The terms of a data type that belong to no single history: each adds to f
// (the running log-likelihood) and leaves its penalties in the calling
// thread's accumulator. Called on the main thread after the history sum.
using Phase2Fn = void (*)(double& f, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design,
                          int nbeta, FArray<double, 1>& xbeta);

namespace data_module {
// The terms of the model's data type, chosen when the model is set up;
// nullptr when it has none.
inline Phase2Fn phase2pointer = nullptr;
}  // namespace data_module

// Adds the terms of the model's data type, if any.
void func_phase2(double& f, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design,
                 int nbeta, FArray<double, 1>& xbeta);

// Bound penalty of a probability: negative below 0 or above 1, else 0.
double bound_penalty(double p);

// Records per chunk of the history sum. The sum is split into chunks of
// records that do not depend on the number of threads; each chunk keeps its
// own partial sums and the partials are added in chunk order, so the
// objective is the same to the last bit for any thread count.
inline constexpr int chunk_records = 256;
