// The variance-covariance file read back by gfortran (vcv_records.h).
#include "support/vcv_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "support/fortran_oracle.h"

namespace vorl_test {

std::vector<VcvRecord> read_vcv_records(const std::string& dir, const std::string& file) {
  // A record's length is not known until its tag is read, so the dump reads the tag, steps back
  // and reads the whole record into an array of the current size. That size starts at counts(1),
  // becomes counts(2) at "REAL PAR" and n after each DERIVED record. Seventeen decimals in es25.17
  // are enough to bring a double back exactly.
  const std::string program = R"(program dump
  implicit none
  character(8) :: tag
  integer :: counts(4), n, ios, cur
  real(8), allocatable :: x(:)
  open(10, file=')" + file + R"(', form='unformatted', access='sequential', status='old')
  read(10) tag, counts
  write(*,'(a,4(1x,i0))') tag, counts
  cur = counts(1)
  do
    read(10, iostat=ios) tag
    if (ios /= 0) exit
    backspace(10)
    if (tag(1:7) == 'DERIVED') then
      read(10) tag, n
      write(*,'(a,a,i0)') tag, '|', n
      cur = n
      cycle
    end if
    if (tag == 'REAL PAR') cur = counts(2)
    if (allocated(x)) deallocate(x)
    allocate(x(cur))
    read(10) tag, x
    write(*,'(a,a,*(1x,es25.17))') tag, '|', x
  end do
end program
)";
  const auto out = run_fortran(program, dir);
  EXPECT_EQ(out.status, 0) << out.out;
  std::vector<VcvRecord> records;
  std::istringstream lines(out.out);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    VcvRecord r;
    r.tag = line.substr(0, 8);
    // The tag fills columns 0 to 7 and '|' column 8, so data starts at 9; the length test keeps
    // substr from throwing on a shorter line.
    std::istringstream rest(line.size() > 9 ? line.substr(9) : std::string());
    if (r.tag.rfind("DERIVED", 0) == 0) {
      rest >> r.count;
    } else {
      std::string v;
      while (rest >> v) r.values.push_back(std::strtod(v.c_str(), nullptr));
    }
    records.push_back(r);
  }
  return records;
}

std::vector<VcvDerivedSet> vcv_derived_sets(const std::vector<VcvRecord>& records) {
  std::vector<VcvDerivedSet> sets;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].tag.rfind("DERIVED", 0) != 0) continue;
    VcvDerivedSet s;
    s.suffix = records[i].tag[7];
    s.n = records[i].count;
    EXPECT_LE(i + 4 + static_cast<std::size_t>(s.n), records.size() - 1);
    // A set takes four records and then n rows: with i = 10 and n = 2 the last index is 16, so 17
    // records are needed. The expectation above only reports a shortage; this break prevents
    // reading past the end.
    if (i + 4 + static_cast<std::size_t>(s.n) > records.size() - 1) break;
    EXPECT_EQ(records[i + 1].tag, "DERV PAR");
    EXPECT_EQ(records[i + 2].tag, "DERV SE ");
    EXPECT_EQ(records[i + 3].tag, "DERV LCI");
    EXPECT_EQ(records[i + 4].tag, "DERV UCI");
    s.est = records[i + 1].values;
    s.se = records[i + 2].values;
    s.lci = records[i + 3].values;
    s.uci = records[i + 4].values;
    // The outer loop then walks over these same records and passes them by, as their tags do not
    // begin with DERIVED.
    for (int r = 1; r <= s.n; ++r) s.rows.push_back(records[i + 4 + static_cast<std::size_t>(r)].values);
    sets.push_back(s);
  }
  return sets;
}

// Tags compare with their padding, as in "DERV SE ", and a tag repeated in several derived sets
// gives the first set's values.
std::vector<double> vcv_values(const std::vector<VcvRecord>& records, const std::string& tag) {
  for (const auto& r : records)
    if (r.tag == tag) return r.values;
  return {};
}

}  // namespace vorl_test
