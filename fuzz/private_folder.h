#pragma once
#include <string>

// A new, empty folder for the files of one fuzzing process, as an absolute
// path: VORL_FUZZ_DIR when set (emptied first), else a fresh one in the
// temporary folder. A run
// that must repeat exactly names its folder: file names are compared by the
// job, and libFuzzer learns from the bytes of every comparison.
std::string private_folder();

// Whether libFuzzer was asked (-jobs=, -workers=) to run the inputs in
// worker processes of its own rather than in this one.
bool starts_workers(int argc, char** argv);
