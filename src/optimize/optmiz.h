#pragma once
// optmiz: the one entry through which an estimation pass minimises the
// objective over the free betas with the method of the model.
#include "base/job.h"
#include "base/farray.h"
#include "base/random_values_module.h"
#include "optimize/objective.h"

// Runs the method with code `method` (optimizers_module::method_va09ad ..
// method_diff_evol) on the objective, reports the method's failures as
// warnings, and writes the evaluation count and the time taken to the listing.
//
//   model_name   the name of the model being fitted, as its progress texts
//                and warnings show it
//   objective    the objective without and with its gradient (the model's func
//                and funcg) and its arrays; methods that do not use a gradient
//                take its value only, and their result is evaluated once more
//                with the gradient
//   maxfn, nsig  evaluation limit and significant digits wanted (options MAXFN
//                and NSIG)
//   n            number of free betas, at least 1
//   x(n)         starting betas; the estimates on return
//   f            objective at x on return
//   h            n(n+1)/2 values: the final Hessian approximation (method 1:
//                its factors, packed by columns of the lower triangle)
//   g(n)         gradient on return
//   w            3n values of work space
//   random       the job's generator, for the stochastic methods
void optmiz(base::Job& job, const std::string& model_name, const Objective& objective, int method, int maxfn, int nsig, int n, FArray<double, 1>& x, double& f,
            FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& w,
            random_values_module::RandomValues& random);
