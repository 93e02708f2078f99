#pragma once
// The codes of history cells against the data set's code text (the strata
// codes of data.strata): their numbers and, for the designs with
// state uncertainty, their classes. Read when the data are checked and by
// the likelihoods of those designs.

#include "input/data_set.h"

namespace state_codes {

// The code number of a history character: its position (from 1) in
// data.strata, 0 for a blank or a character that is not there.
int code_of(const input::DataSet& data, char c);

// The classes of codes of the designs with state uncertainty (179, 180),
// whose code text holds the n states, their lower-case (dead) forms, the
// capture, resighting and recovery events (Ep, Er, Ed of them), "0" and ".".
struct UncertainCode {
  enum Kind { invalid, unseen, not_sampled, state, dead, capture_event, resighting_event, recovery_event };
  Kind kind = invalid;
  int index = 0;  // the state or the event number
};
// The class of a character; "0" and "." by the character, the others by code
// number, from the counts given.
UncertainCode classify_uncertain(const input::DataSet& data, char c, int n, int ep, int er, int ed);

}  // namespace state_codes
