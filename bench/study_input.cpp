// Writes the input file of the benchmark study (bench/study.h) for a whole
// fit by the program: vorl_study_input FILE
#include <cstdio>

#include "study.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  bench_study::write_input(out);
  return std::fclose(out) == 0 ? 0 : 1;
}
