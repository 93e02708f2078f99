/*
 * Turns a history character into its position, from 1, in data.strata, and that position into a
 * class by walking consecutive ranges: n states, n dead forms, then ep, er and ed events.
 */
#include "input/state_codes.h"

#include <cstring>

#include "input/data_set.h"


namespace state_codes {

int code_of(const input::DataSet& data, char c) {
  if (c == ' ') return 0;
  const void* at = std::memchr(data.strata.data(), c, data.strata.size());
  return at ? static_cast<int>(static_cast<const char*>(at) - data.strata.data()) + 1 : 0;
}

UncertainCode classify_uncertain(const input::DataSet& data, char c, int n, int ep, int er, int ed) {
  if (c == '0') return {UncertainCode::unseen, 0};
  if (c == '.') return {UncertainCode::not_sampled, 0};
  const int k = code_of(data, c);
  if (k < 1) return {};
  if (k <= n) return {UncertainCode::state, k};
  if (k <= 2 * n) return {UncertainCode::dead, k - n};
  // With n = 2, ep = 1 and er = 2, code 7 lies past 4 and 5 and is resighting event 2.
  int b = 2 * n;
  if (k <= b + ep) return {UncertainCode::capture_event, k - b};
  b += ep;
  if (k <= b + er) return {UncertainCode::resighting_event, k - b};
  b += er;
  if (k <= b + ed) return {UncertainCode::recovery_event, k - b};
  return {};
}

}  // namespace state_codes
