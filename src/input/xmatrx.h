#pragma once
#include <string>
// The reader of PROC CHMATRIX: the options and data type, the data statements
// and the encounter histories up to the next PROC statement, which it leaves
// current, and the summaries of the data. Returns nonzero when the data were
// read; every fault in the data ends the job inside.
int xmatrx();

// What one call of the reader keeps for its later stages.
struct XmatrxCall {
  int dataclone = 1;          // factor applied to every frequency read
  bool nohist = false;        // records are read without echo
  bool gauss_hermite = false; // a random-effects data type: nodes and weights at the end
  int saved_noecho = 0;       // the echo setting on entry
  bool etype_given = false;
};

// The option loop of the PROC CHMATRIX statement (the current statement).
void xmatrx_options(XmatrxCall& call);
// Sets the data type of an ETYPE keyword and its attributes; 0 when the word
// is not a data-type keyword.
int xmatrx_select_type(const std::string& keyword, XmatrxCall& call);
// The defaults of the data set: group labels, time intervals, tallies, records.
void xmatrx_defaults();
