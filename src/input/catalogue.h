#pragma once
// The names of the data type of the data set: its display name and the
// names of its parameter types, from the table of data types.
#include <string>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"

namespace input {
struct DataSet;
}

// The display name of data type `type`; a number that is no data type is fatal.
std::string xmatrx_datastrings(int type);

// The data type's parameter names as one text of quoted names followed by a
// blank; sets data.numparmnames to the number of names. A number
// that is no data type is fatal.
std::string xmatrx_parmlist(input::DataSet& data, int type);

// Rebuilds data.parameterlist for data.dattyp: the names of
// the list text, or names subscripted with the strata codes where the data
// type builds them. With debug on, lists every name.
void xmatrx_parameter_names(base::Listing& listing, input::DataSet& data, bool debug);
