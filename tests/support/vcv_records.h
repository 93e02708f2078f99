#pragma once
// The records of a variance-covariance file read back by a gfortran program
// of the test's own (an oracle independent of the program's writer): the
// header's counts size the beta records and rows, "REAL PAR" starts those of
// the real parameters, and each DERIVED record gives the size of its set's
// records and rows.
#include <string>
#include <vector>

namespace vorl_test {

struct VcvRecord {
  std::string tag;
  std::vector<double> values;
  int count = -1;  // the count of a DERIVED record
};
std::vector<VcvRecord> read_vcv_records(const std::string& dir, const std::string& file);

// One derived set of the file: its suffix, size and records.
struct VcvDerivedSet {
  char suffix = '?';
  int n = 0;
  std::vector<double> est, se, lci, uci;
  std::vector<std::vector<double>> rows;
};
std::vector<VcvDerivedSet> vcv_derived_sets(const std::vector<VcvRecord>& records);

// The values of the first record with the tag, empty when there is none.
std::vector<double> vcv_values(const std::vector<VcvRecord>& records, const std::string& tag);

}  // namespace vorl_test
