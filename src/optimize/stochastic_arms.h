#pragma once
// The dispatcher's arms of the stochastic methods (simulated annealing in
// three forms and differential evolution): each sets the method up with its
// fixed settings, runs it, and leaves in f and g the objective and its
// gradient at the returned point. Each returns the evaluation count that the
// dispatcher reports.
#include "base/job.h"
#include "base/farray.h"
#include "base/random_values_module.h"
#include "optimize/objective.h"

int optmiz_simanneal(base::Job& job, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& h,
                     FArray<double, 1>& g, FArray<double, 1>& w, random_values_module::RandomValues& random);
int optmiz_simanneal2(base::Listing& listing, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                      random_values_module::RandomValues& random);
int optmiz_simanneal3(base::Job& job, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                      random_values_module::RandomValues& random);
int optmiz_diff_evol(base::Listing& listing, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                     random_values_module::RandomValues& random);
