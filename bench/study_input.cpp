// Writes the input file of the benchmark study (bench/study.h) for a whole
// fit by the program: vorl_study_input FILE [ANIMALS]
#include <cstdio>
#include <cstdlib>

#include "study.h"

int main(int argc, char** argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : bench_study::animals;
  if ((argc != 2 && argc != 3) || count < 1) {
    std::fprintf(stderr, "usage: %s FILE [ANIMALS]\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  bench_study::write_input(out, count);
  return std::fclose(out) == 0 ? 0 : 1;
}
