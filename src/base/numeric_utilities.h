#pragma once
// status_module: numeric constants, guarded exponentials and logits,
// binomial coefficients and sorting.
#include "base/model_settings.h"


namespace status_module {

// ---- numeric utilities ---------------------------------------------------------
// Natural logarithms of the smallest normal and of the largest double: every
// exponent passed to exp() is held between them, so results stay finite and
// never vanish.
inline constexpr double minexp = -708.3964185322641;
inline constexpr double maxexp = 709.782712893384;
inline constexpr double minlog = 2.2250738585072014e-308;  // the smallest normal double
inline constexpr double penalty_slope = 1.0e6;
inline constexpr double pi = 3.141592653589793;

double exprep(double x);
double expit(double x);
double logit(double p);
double bincoef(int n, int k);
// Sorts n doubles spaced `stride` apart, ascending, in place.
void quick_sort(double* first, int n, int stride = 1);
void interchange_sort(double* first, int n, int stride = 1);

}  // namespace status_module
