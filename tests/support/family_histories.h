#pragma once
// The encounter histories that a data type's data can hold on a small study,
// generated from its row of the table of data types, and the groups of them
// whose probabilities sum to one under any parameters (the row's
// `normalised` rule). Used by the walk over the table and by the tests of
// each family.
#include <string>
#include <vector>

#include "base/records.h"
#include "catalogue/data_types.h"

namespace vorl_test {

using History = std::vector<Cell2>;

// Every history of the data type on the given number of occasions: for
// one-character layouts every cell takes each of the data type's codes
// (without a release where the row says histories need none); for
// two-character layouts the histories its family's data hold. Empty for a
// two-character family without a generator here.
std::vector<History> histories_of(const datatypes::DataType& row, int occasions);

// The groups (by name) of histories whose probabilities sum to one that the
// history belongs to, by the row's rule; none when the row states no rule.
// A history may belong to several groups (a nest that failed between two
// visits belongs to every schedule of visits with those two in a row).
std::vector<std::string> groups_of(const datatypes::DataType& row, const History& h);

}  // namespace vorl_test
