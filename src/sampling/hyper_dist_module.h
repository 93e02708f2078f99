#pragma once
// The -2 ln L of the saturated model: formed with the model header, read by
// the fit statistics of every pass.
namespace hyper_dist_module {

inline double xlogs = 0.0;

}  // namespace hyper_dist_module
