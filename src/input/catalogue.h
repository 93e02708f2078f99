#pragma once
// The catalogue of the 185 data types: display names and ordered parameter
// names.
#include <array>
#include <string>
#include <string_view>

namespace catalogue {
extern const std::array<std::string_view, 185> display_names;
extern const std::array<std::string_view, 185> parameter_lists;
}  // namespace catalogue

// Leaves the display name of data type `type` in status_module::formt.
void xmatrx_datastrings(int type);

// The data type's parameter names as one text of quoted names followed by a
// blank; sets data_module::numparmnames to the number of names. A type
// outside 1..185 is fatal.
std::string xmatrx_parmlist(int type);

// Rebuilds data_module::parameterlist for status_module::dattyp: the names of
// the list text, or for data types 124 and 125 names subscripted with the
// strata codes. With status_module::debug on, lists every name.
void xmatrx_parameter_names();
