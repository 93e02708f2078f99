#pragma once
// The walk the option-table tests share: every row of a table has exactly one
// case, whose statement names the row's keyword, and every case is a row.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/text_helpers.h"

namespace vorl_test {

// Runs run_case(case) for each row of rows (anything with a
// `keyword` member), the case found by keyword in cases; statement_of gives
// the text of a case, which must name the keyword in any case of letters.
template <class Rows, class Case, class StatementOf, class RunCase>
void walk_option_rows(const Rows& rows, const std::map<std::string, Case>& cases, StatementOf statement_of,
                      RunCase run_case) {
  std::set<std::string> seen;
  for (const auto& row : rows) {
    const std::string keyword(row.keyword);
    seen.insert(keyword);
    SCOPED_TRACE(keyword);
    const auto c = cases.find(keyword);
    if (c == cases.end()) {
      ADD_FAILURE() << "no case reads the option " << keyword;
      continue;
    }
    std::string upper = statement_of(c->second);
    status_module::cvtcas(upper);
    ASSERT_NE(upper.find(keyword), std::string::npos);
    run_case(c->second);
  }
  for (const auto& [keyword, c] : cases) EXPECT_TRUE(seen.count(keyword)) << "no row for the case " << keyword;
}

}  // namespace vorl_test
