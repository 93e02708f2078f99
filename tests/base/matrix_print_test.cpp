// Variance-covariance rows (read back by gfortran), the diagnostic matrix
// prints (each layout written by gfortran with the edit descriptors it is
// made of) and the identity matrices.
#include <gtest/gtest.h>
#include <quadmath.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/binary_unit.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/fortran_oracle.h"

namespace sm = status_module;
using vorl_test::CaptureTest;

namespace {

// Values are compared by their bit patterns, written as decimal integers, because a NaN never
// compares equal and -0.0 equals 0.0. The Fortran side prints the same integers by means of
// transfer.
std::string bits(double d) { return std::to_string(std::bit_cast<std::int64_t>(d)); }

// The values fill the first column, then the next: {1, 2, 3, 4} as 2 x 2 puts 2 at (2,1) and 3 at
// (1,2). std::copy checks no bounds, so there must not be more than m * n values.
FArray<double, 2> matrix(int m, int n, const std::vector<double>& by_columns) {
  FArray<double, 2> a(m, n);
  std::copy(by_columns.begin(), by_columns.end(), a.begin());
  return a;
}

// ---- variance-covariance rows ------------------------------------------------------

using VcRows = CaptureTest;

// Writes one caller's record, a 3 x 3 matrix, a matrix without columns and one without rows, then
// lets a Fortran program read them back in that order. Its last read must meet the end of the
// file, which shows that the 0 x 4 matrix left no record.
TEST_F(VcRows, GfortranReadsEachRowAsLabelAndValues) {
  ASSERT_TRUE(listing.sysvcm.open_write(dir_ + "/vc.bin"));
  // The record the caller writes before the matrix.
  units::RecordBuilder head;
  head.text("BETA UCI").real64(0.5).real64(-1.5).real64(2.0);
  ASSERT_TRUE(listing.sysvcm.write_record(head.bytes()));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> v{1.0, -0.0, 4.9e-324, 1.0 / 3, 1e300, nan, -2.5, 7.0, 0.1};
  // Lower bounds other than 1: rows still count from 1 in the order written.
  FArray<double, 2> a;
  a.allocate(Bounds(0, 2), Bounds(-1, 1));
  std::copy(v.begin(), v.end(), a.begin());
  sm::matprt(listing, a);
  sm::matprt(listing, FArray<double, 2>(2, 0));  // rows without columns: the label alone
  sm::matprt(listing, FArray<double, 2>(0, 4));  // no rows: nothing
  listing.close_files();
  EXPECT_FALSE(listing.sysvcm.is_open());

  const std::string program = R"(program vcrows
  implicit none
  character(len=8) :: label
  real(8) :: row(3)
  integer :: i, ios
  open(10, file='vc.bin', form='unformatted', access='sequential', status='old', action='read')
  read(10) label, row
  write(*,'(a,"|",3(1x,i0))') label, transfer(row, 0_8, 3)
  do i = 1, 3
    read(10) label, row
    write(*,'(a,"|",3(1x,i0))') label, transfer(row, 0_8, 3)
  end do
  do i = 1, 2
    read(10) label
    write(*,'(a,"|")') label
  end do
  read(10, iostat=ios)
  write(*,'(a,l1)') 'end ', ios < 0
end program
)";
  const auto run = vorl_test::run_fortran(program, dir_);
  ASSERT_EQ(run.status, 0) << run.out;
  // Row i holds v(i), v(i+3), v(i+6): the matrix is stored by columns.
  auto row = [&](int i) {
    return " " + bits(v[i]) + " " + bits(v[i + 3]) + " " + bits(v[i + 6]);
  };
  EXPECT_EQ(run.out, "BETA UCI| " + bits(0.5) + " " + bits(-1.5) + " " + bits(2.0) +
                         "\nROW    1|" + row(0) + "\nROW    2|" + row(1) + "\nROW    3|" + row(2) +
                         "\nROW    1|\nROW    2|\nend T\n");
  // Each record is as long as its row: 8 + 8 * columns bytes of payload.
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/vc.bin"), (8u + 32) + 3 * (8u + 32) + 2 * (8u + 8));
}

TEST_F(VcRows, LabelsKeepTheFirstFourDigitsOfTheRowNumber) {
  ASSERT_TRUE(listing.sysvcm.open_write(dir_ + "/labels.bin"));
  // Without columns each record is the label alone, so 12345 rows stay small while the row numbers
  // reach five digits.
  sm::matprt(listing, FArray<double, 2>(12345, 0));
  listing.sysvcm.close();
  units::BinaryUnit in;
  ASSERT_TRUE(in.open_read(dir_ + "/labels.bin"));
  std::vector<std::string> labels;
  std::vector<std::byte> payload;
  while (in.read_record(payload) == units::BinaryUnit::Read::ok)
    labels.emplace_back(reinterpret_cast<const char*>(payload.data()), payload.size());
  ASSERT_EQ(labels.size(), 12345u);
  struct Case {
    int row;
    const char* label;
  };
  // The number stands right-aligned in four places after "ROW" and a blank, and a fifth digit is
  // cut off. Rows 1000 and 10000 therefore share one label, so past 9999 a label no longer
  // identifies its row.
  for (const Case& c : {Case{1, "ROW    1"}, Case{12, "ROW   12"}, Case{999, "ROW  999"},
                        Case{1000, "ROW 1000"}, Case{1234, "ROW 1234"}, Case{9999, "ROW 9999"},
                        Case{10000, "ROW 1000"}, Case{12345, "ROW 1234"}})
    EXPECT_EQ(labels[c.row - 1], c.label) << "row " << c.row;
}

TEST_F(VcRows, AFailedWriteEndsTheRun) {
  // A row longer than the file's maximum record length.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] {
              // The limit of 24 bytes is the label's 8 plus two reals of 8. The rows of the 2 x 2
              // matrix use it up exactly; a row of three needs 8 + 24 = 32 and ends the run.
              listing.sysvcm.open_write(dir_ + "/short.bin", 8 + 8 * 2);
              sm::matprt(listing, matrix(2, 2, {1, 2, 3, 4}));  // fits
              sm::matprt(listing, matrix(1, 3, {1, 2, 3}));     // does not
            }),
            "Writing a matrix row to the variance-covariance file " + dir_ +
                "/short.bin failed: a record of 32 bytes is longer than the file's maximum of 24.");
  // A file that was never opened.
  const std::string not_open = vorl_test::fatal_error(job, [&] { sm::matprt(listing, matrix(1, 1, {1})); });
  // rfind with position 0 can match at the start only. What stands between the start and the end
  // of the message is left open, because no file was opened whose name could be expected there.
  EXPECT_EQ(not_open.rfind("Writing a matrix row to the variance-covariance file ", 0), 0u) << not_open;
  EXPECT_TRUE(not_open.ends_with(" failed: the file is not open.")) << not_open;
  // The device is full.
  if (std::filesystem::exists("/dev/full")) {
    // On Linux /dev/full opens normally and refuses writes for lack of space. The expected text
    // needs that error to come up in the row's own write rather than wait in a buffer.
    EXPECT_EQ(vorl_test::fatal_error(job, [&] {
                listing.sysvcm.open_write("/dev/full");
                sm::matprt(listing, matrix(1, 1, {1}));
              }),
              "Writing a matrix row to the variance-covariance file /dev/full failed: No space left on device.");
  }
}

// ---- matrix prints ---------------------------------------------------------------

// A Fortran literal of a value of each element type.
std::string lit(std::int32_t v) {
  // Fortran reads -2147483648 as a minus applied to 2147483648, which is outside the default
  // integer range, so the smallest value is built from literals that fit. The parentheses keep the
  // sign of a negative value together with its digits.
  return v == std::numeric_limits<std::int32_t>::min() ? "(-2147483647-1)"
                                                        : "(" + std::to_string(v) + ")";
}
std::string lit(float v) { return vorl_test::fortran_real4(v); }
std::string lit(double v) { return vorl_test::fortran_real8(v); }
std::string lit(long double v) { return vorl_test::fortran_real10(v); }
std::string lit(__float128 v) { return vorl_test::fortran_real16(v); }

// The statements that write one m x n block as described: a heading of six
// blanks and the column numbers in `heading`, then per row one blank, the
// row number in three characters, two blanks and the row's values side by
// side, all in one record.
template <class T>
std::string fortran_block(int m, int n, const T* by_columns, const std::string& desc,
                          const std::string& heading) {
  std::ostringstream f;
  // The column count goes directly in front of the descriptor as its repeat count: n = 2 and "i10"
  // give (6x,2i10). For this reason desc and heading must each be a single descriptor, and n must
  // be at least 1.
  f << "  write(*,'(6x," << n << heading << ")') (j, j = 1, " << n << ")\n";
  for (int i = 1; i <= m; ++i) {
    f << "  write(*,'(1x,i3,2x," << n << desc << ")') " << i;
    // i and j count from 1 but by_columns from 0: with m = 2, row 2 of column 3 is element 1 + 2 *
    // 2 = 5.
    for (int j = 1; j <= n; ++j) f << ", " << lit(by_columns[(i - 1) + (j - 1) * m]);
    f << "\n";
  }
  return f.str();
}

// One print in two forms. The closure in ours runs only after the block that made it has ended, so
// it has to own copies of the data it prints.
struct PrintCase {
  std::string name;
  std::function<void()> ours;
  std::string fortran;  // statements that write the same lines
};

template <class T>
FArray<T, 2> farray2(int m, int n, const std::vector<T>& v) {
  FArray<T, 2> a(m, n);
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

using MatrixPrint = CaptureTest;

// Each block adds cases with two halves: a closure that prints through the listing and Fortran
// statements for the same output. Only then are they run, with a marker line before each case, so
// that one Fortran program serves them all and the pieces can be compared in pairs.
TEST_F(MatrixPrint, LayoutsAsGfortranWritesThem) {
  using Q = __float128;
  std::vector<PrintCase> cases;

  {  // the default: "f10.6", headings in i10
    const std::vector<double> v{1.5, -0.25, 123.456789, 1e-7};
    cases.push_back({"real64 2x2 default", [=, this] { sm::real64_matrix(listing, farray2(2, 2, v)); },
                     fortran_block(2, 2, v.data(), "f10.6", "i10")});
  }
  {  // g10.2 as createvc prints the hyperdistribution matrix
    // The values call for both forms of the g descriptor: 12.5 is printed without an exponent,
    // 0.0123 and -1e5 with one. 99.96 would round to 100, too large for two digits, and so changes
    // to the exponent form; 1e-300 needs three exponent digits.
    const std::vector<double> v{0.0, -1e5, 0.0123, 12.5, 1e-300, 99.96};
    cases.push_back({"real64 2x3 g10.2", [=, this] { sm::real64_matrix(listing, farray2(2, 3, v), "g10.2"); },
                     fortran_block(2, 3, v.data(), "g10.2", "i10")});
  }
  {
    // In f6.2 some of these values sit at the edge of the field: 999.994 rounds to 999.99 and fits
    // in six places, while -99.996 rounds to -100.00, needs seven and becomes asterisks. 12345.6
    // and -100.0 do not fit either.
    const std::vector<double> v{12345.6, -100.0, 0.005, -0.005, 999.994, -99.996};
    // Each entry holds the format given to real64_matrix, the same descriptor as Fortran gets it,
    // and its width, which is also the width of the column numbers: f6.2 goes with i6.
    for (const auto& [fmt, desc, w] : std::vector<std::tuple<std::string, std::string, int>>{
             {"f6.2", "f6.2", 6},
             {"e12.4", "e12.4", 12},
             {"es11.3e3", "es11.3e3", 11},
             {"en12.3", "en12.3", 12},
             {"d14.5", "d14.5", 14},
             {" F9.3 ", "f9.3", 9},                     // case and blanks do not matter
             {"f12.8     ignored", "f12.8", 12}})       // cut after 10 characters
      cases.push_back({"real64 3x2 '" + fmt + "'", [=, this] { sm::real64_matrix(listing, farray2(3, 2, v), fmt); },
                       fortran_block(3, 2, v.data(), desc, "i" + std::to_string(w))});
  }
  {  // a vector: one numbered line per element; row numbers past 999 are ***
    std::vector<double> v(1001);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5 * static_cast<double>(i + 1);
    FArray<double, 1> a(1001);
    std::copy(v.begin(), v.end(), a.begin());
    cases.push_back({"real64 vector of 1001", [=, this] { sm::real64_matrix(listing, a); },
                     "  do i = 1, 1001\n    write(*,'(1x,i3,2x,f10.6)') i, 0.5d0 * i\n  end do\n"});
  }
  cases.push_back({"real64 scalar", [this] { sm::real64_matrix(listing, -3.14159265); },
                   "  write(*,'(f10.6)') " + lit(-3.14159265) + "\n"});
  {  // three dimensions: a numbered block per index of the third
    std::vector<double> v(12);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0 / static_cast<double>(i + 1) - 0.3;
    FArray<double, 3> a(2, 3, 2);
    std::copy(v.begin(), v.end(), a.begin());
    std::string f;
    // The last index varies slowest in storage, so block k starts (k - 1) * 6 elements in, 6 being
    // the size of one 2 x 3 block.
    for (int k = 1; k <= 2; ++k)
      f += "  write(*,'(4x,a,i0)') 'dimension 3 index = ', " + std::to_string(k) + "\n" +
           fortran_block(2, 3, v.data() + (k - 1) * 6, "f8.3", "i8");
    cases.push_back({"real64 2x3x2 f8.3", [=, this] { sm::real64_matrix(listing, a, "f8.3"); }, f});
  }
  {  // integers: the heading uses the element format itself
    // The smallest int needs eleven characters and overflows even i10; in i4, -4000 and 50000
    // become asterisks as well. With i6.3 at least three digits appear, so -20 prints as -020 and
    // column number 1 as 001.
    const std::vector<std::int32_t> v{1, -20, 300, -4000, 50000, std::numeric_limits<int>::min()};
    cases.push_back({"integer 2x3 default", [=, this] { sm::integer_matrix(listing, farray2(2, 3, v)); },
                     fortran_block(2, 3, v.data(), "i10", "i10")});
    cases.push_back({"integer 2x3 i4", [=, this] { sm::integer_matrix(listing, farray2(2, 3, v), "i4"); },
                     fortran_block(2, 3, v.data(), "i4", "i4")});
    cases.push_back({"integer 2x3 i6.3", [=, this] { sm::integer_matrix(listing, farray2(2, 3, v), "i6.3"); },
                     fortran_block(2, 3, v.data(), "i6.3", "i6.3")});
    std::vector<std::int32_t> wide(101);
    for (int j = 0; j < 101; ++j) wide[j] = j % 10;
    cases.push_back({"integer 1x101 i2: column numbers past 99 are **",
                     [=, this] { sm::integer_matrix(listing, farray2(1, 101, wide), "i2"); },
                     fortran_block(1, 101, wide.data(), "i2", "i2")});
    cases.push_back({"integer scalar", [this] { sm::integer_matrix(listing, -42, "i5"); },
                     "  write(*,'(i5)') -42\n"});
    FArray<std::int32_t, 1> vec(3);
    vec(1) = 7;
    vec(2) = -8;
    vec(3) = 9;
    cases.push_back({"integer vector", [=, this] { sm::integer_matrix(listing, vec); },
                     "  write(*,'(1x,i3,2x,i10)') 1, 7\n  write(*,'(1x,i3,2x,i10)') 2, -8\n"
                     "  write(*,'(1x,i3,2x,i10)') 3, 9\n"});
  }
  {  // single precision
    const std::vector<float> v{1.0f / 3, -2.5e-5f, 1e6f, 0.1f};
    cases.push_back({"real32 2x2 default", [=, this] { sm::real32_matrix(listing, farray2(2, 2, v)); },
                     fortran_block(2, 2, v.data(), "f10.6", "i10")});
    cases.push_back({"real32 2x2 g10.2", [=, this] { sm::real32_matrix(listing, farray2(2, 2, v), "g10.2"); },
                     fortran_block(2, 2, v.data(), "g10.2", "i10")});
  }
  {  // quadruple precision: digits and ranges beyond a double's
    // 1e400 is past the largest double, so it is built in quadruple precision from two factors
    // that a double can hold.
    const Q big = Q(1e300) * Q(1e100);
    const std::vector<Q> v{Q(1) / 3, -big, Q(0.5) + FLT128_EPSILON, Q(1e-5) / 7, Q(42), -Q(0)};
    cases.push_back({"real128 2x3 default", [=, this] { sm::real128_matrix(listing, farray2(2, 3, v)); },
                     fortran_block(2, 3, v.data(), "f10.6", "i10")});
    cases.push_back({"real128 2x3 g10.2", [=, this] { sm::real128_matrix(listing, farray2(2, 3, v), "g10.2"); },
                     fortran_block(2, 3, v.data(), "g10.2", "i10")});
    cases.push_back({"real128 scalar", [=, this] { sm::real128_matrix(listing, Q(2) / 3, "es20.12"); },
                     "  write(*,'(es20.12)') " + lit(Q(2) / 3) + "\n"});
  }
  {  // extended precision
    // -1e4000L and 1e-4000L need the exponent range of the 80-bit extended format; as doubles they
    // would turn into infinity and zero.
    const std::vector<long double> v{1.0L / 3, -1e4000L, 2.5L, 1e-4000L};
    cases.push_back({"real10 2x2 default", [=, this] { sm::real10_matrix(listing, farray2(2, 2, v)); },
                     fortran_block(2, 2, v.data(), "f10.6", "i10")});
    cases.push_back({"real10 2x2 es14.5", [=, this] { sm::real10_matrix(listing, farray2(2, 2, v), "es14.5"); },
                     fortran_block(2, 2, v.data(), "es14.5", "i14")});
  }

  // Ours, between marker lines, against gfortran's.
  const std::string marker = "@@@\n";
  std::string program = "program prints\n  implicit none\n  integer :: i, j\n";
  for (const PrintCase& c : cases) {
    listing.sysout.write(marker);
    c.ours();
    program += "  write(*,'(a)') '@@@'\n" + c.fortran;
  }
  // The split below keeps what lies between two markers, so the last case needs one after it too.
  listing.sysout.write(marker);
  program += "  write(*,'(a)') '@@@'\nend program\n";
  const auto run = vorl_test::run_fortran(program);
  ASSERT_EQ(run.status, 0) << run.out;

  auto split = [&](const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
      const std::size_t next = text.find(marker, at);
      if (next == std::string::npos) break;
      // A marker at the very start closes no piece. Later an empty piece is kept, so a case that
      // printed nothing still has its place and the pieces stay in step with cases.
      if (next != 0 || at != 0) parts.push_back(text.substr(at, next - at));
      at = next + marker.size();
    }
    return parts;
  };
  const auto mine = split(listing_text());
  const auto theirs = split(run.out);
  ASSERT_EQ(mine.size(), cases.size());
  ASSERT_EQ(theirs.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(mine[k], theirs[k]) << cases[k].name;
}

// The expected text is spelled out here, since a Fortran format allows no repeat count of 0 for
// the missing columns.
TEST_F(MatrixPrint, EmptyExtentsAndTheListingCounts) {
  listing.lines = 17;
  sm::real64_matrix(listing, FArray<double, 2>(2, 0));  // heading of six blanks, rows without values
  sm::real64_matrix(listing, FArray<double, 2>(0, 3));  // heading alone
  sm::real64_matrix(listing, FArray<double, 1>(0));     // nothing
  sm::real64_matrix(listing, FArray<double, 3>(2, 2, 0));  // nothing
  // A block is written for each third index even though it has no rows: the index line, then a
  // heading of 6 + 10 = 16 characters that ends in 1.
  sm::integer_matrix(listing, FArray<std::int32_t, 3>(0, 1, 2));  // two headings of one column
  EXPECT_EQ(listing_text(),
            "      \n"
            "   1  \n"
            "   2  \n"
            "      " + std::string(9, ' ') + "1" + std::string(9, ' ') + "2" +
                std::string(9, ' ') + "3\n"
            "    dimension 3 index = 1\n               1\n"
            "    dimension 3 index = 2\n               1\n");
  EXPECT_EQ(listing.lines, 17) << "the prints are not counted toward the page";
  EXPECT_EQ(screen(), "") << "nothing goes to the screen copy";
}

// The formats fail in different ways, among them a missing number of decimals (f10), a width of 0
// (f0.6), no digits in e10.0, a scale factor (1pg14.6), two descriptors, or a descriptor of the
// other type. A scalar is enough to bring out the error, since its format is checked too.
TEST_F(MatrixPrint, FormatsThatAreNotOneDescriptorEndTheRun) {
  struct Case {
    std::string fmt;
    bool integer;
  };
  const std::vector<Case> cases{{"x10", false},   {"f10", false},      {"i10", false},
                                {"f0.6", false},  {"e10.0", false},    {"1pg14.6", false},
                                {"f10.6,f5.2", false}, {"g12.4e", false}, {"f10.6", true},
                                {"i", true},      {"i10.", true}};
  for (const Case& c : cases) {
    const std::string error = vorl_test::fatal_error(job, [&] {
      if (c.integer)
        sm::integer_matrix(listing, 3, c.fmt);
      else
        sm::real64_matrix(listing, 1.0, c.fmt);
    });
    EXPECT_EQ(error.rfind("print_matrix: the format \"" + c.fmt.substr(0, 10) + "\" is not one", 0), 0u)
        << c.fmt << "\n"
        << error;
  }
}

// ---- identity matrices ------------------------------------------------------------

TEST(IdMatrix, OrderOfTheTemplatesFirstExtent) {
  base::Listing listing;  // the test's own listing
  struct Case {
    std::string name;
    FArray<double, 2> like;
    int n;
  };
  FArray<double, 2> shifted;
  shifted.allocate(Bounds(0, 2), Bounds(5, 9));  // 3 rows, other bounds
  const std::vector<Case> cases{{"no storage", FArray<double, 2>(), 0},
                                {"0 rows", FArray<double, 2>(0, 4), 0},
                                {"1 row", FArray<double, 2>(1, 1), 1},
                                {"4 x 2", FArray<double, 2>(4, 2), 4},
                                {"bounds 0:2 x 5:9", shifted, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old 7 x 2 shape and the fives must both be gone after the assignment: the target takes
    // the shape of the result, and each of its elements is checked below.
    FArray<double, 2> target(7, 2);  // already holding another shape
    target.fill(5.0);
    target = sm::real_idmatrix(listing, c.like);
    const FArray<std::int32_t, 2> it = sm::integer_idmatrix(listing, c.like);
    // These are ASSERTs because wrong extents would send the loops below outside the arrays.
    ASSERT_EQ(target.extent(1), c.n);
    ASSERT_EQ(target.extent(2), c.n);
    ASSERT_EQ(it.extent(1), c.n);
    ASSERT_EQ(it.extent(2), c.n);
    EXPECT_EQ(target.lbound(1), 1);
    EXPECT_EQ(target.lbound(2), 1);
    for (int j = 1; j <= c.n; ++j)
      for (int i = 1; i <= c.n; ++i) {
        EXPECT_EQ(target(i, j), i == j ? 1.0 : 0.0);
        EXPECT_EQ(it(i, j), i == j ? 1 : 0);
      }
  }
}

using IdMatrixMemory = CaptureTest;

TEST_F(IdMatrixMemory, AnOrderBeyondMemoryWarnsAndEndsTheRun) {
  // With zero columns the template itself has no elements, while its first extent asks for 2**40
  // reals of 8 bytes, which is 8 TiB. The test needs the system to refuse such a request.
  const FArray<double, 2> like(1 << 20, 0);  // an order whose square is 2**40 elements
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { sm::real_idmatrix(listing, like); }),
            "Not enough memory for an identity matrix of order 1048576.");
  const std::string s = screen();
  EXPECT_NE(s.find("Error number 5020 from memory allocation of REAL_IDMATRIX."), std::string::npos)
      << s;
  EXPECT_NE(s.find("Insufficient virtual memory"), std::string::npos) << s;
  EXPECT_NE(s.find("Not enough memory for an identity matrix of order 1048576."),
            std::string::npos)
      << s;
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { sm::integer_idmatrix(listing, like); }),
            "Not enough memory for an identity matrix of order 1048576.");
  // The captured screen still holds the text of the first run, but that names REAL_IDMATRIX, so
  // this match has to come from the second call.
  EXPECT_NE(screen().find("from memory allocation of INTEGER_IDMATRIX."), std::string::npos);
}

}  // namespace
