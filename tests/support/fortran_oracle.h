#pragma once
// Compiles and runs small gfortran programs from tests, to use the Fortran
// runtime as an independent oracle (formatted output, binary files, ...).

#include <filesystem>
#include <string>
#include <string_view>

namespace vorl_test {

struct FortranRun {
  int status = -1;  // exit status of the program; 128 + signal when killed
  std::string out;  // everything it wrote to standard output
};

// Writes `source` under the test work folder, compiles it with the gfortran
// the build found (once: the executable is kept under a hash of the flags and
// the source), runs it in `run_dir` (the work folder when empty) and returns
// its standard output and exit status. A compilation error fails the calling
// test with the compiler's messages and returns status -1.
FortranRun run_fortran(std::string_view source, const std::filesystem::path& run_dir = {},
                       std::string_view flags = "-O0 -ffree-line-length-none");

// A Fortran expression of exactly the given value, NaN, infinity, negative
// zero and subnormals included (through its bit pattern).
std::string fortran_real8(double v);
std::string fortran_real4(float v);
std::string fortran_real10(long double v);   // gfortran's real(10)
std::string fortran_real16(__float128 v);    // gfortran's real(16)
// A character literal of the given text, quotes doubled.
std::string fortran_text(std::string_view s);

}  // namespace vorl_test
