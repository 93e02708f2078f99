#pragma once
// The work of the transform from betas to reals (data_module::reals_from_betas)
// for one caller: kept between its calls, so that a run of records
// recomputes after its first record only the rows that depend on the
// record, and nothing is allocated per record. Each thread of the history
// sum has its own (in its routine context); a caller outside the sum keeps
// one for the length of its loop over the records.
#include <vector>

namespace model {

struct TransformWork {
  std::vector<double> sbeta;    // the scaled betas of the linear part
  std::vector<double> lp;       // linear predictors of the last full recompute
  std::vector<double> reals;    // real parameters of the last call
  std::vector<double> expparm;  // nlogit x 2, column-major: the multinomial sets' terms and sums
  std::vector<double> fixparm;  // nlogit x 2, column-major: their fixed values and fixed shares
  // The argument values of the design functions of one record, nested
  // results put in place of their arguments (updatedm).
  std::vector<double> arguments;
};

}  // namespace model
