#pragma once
// Small studies of every data type with derived parameters, generated from
// its row of the table of data types, and a model of each with a real
// parameter of its own in every cell its likelihood reads: the walk over
// the derived values of MCMC draws and the MCMC runs of the end-to-end tests
// read them.
#include <string>
#include <utility>

#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "model/model_object.h"

namespace small_studies {

// The PROC CHMATRIX statement and the data of a small study of the data
// type, two groups where its layout allows; empty for a data type without
// derived parameters. With `dots` a record holds an occasion not sampled
// (the Huggins abundances, whose animals then each have a p* of their own).
std::string study_of(const datatypes::DataType& row, bool dots);

// PIM statements with a real parameter of its own in every cell that the
// likelihood of data type t reads, for the data set read last (after the
// data-type step of PROC ESTIMATE has set the PIMs' bounds); and the number
// of reals.
std::pair<std::string, int> pims_of(const input::DataSet& data_set, const model::Model& model, int t);

}  // namespace small_studies
