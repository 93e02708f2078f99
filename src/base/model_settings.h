#pragma once
// status_module: the settings of the model of PROC ESTIMATE, the bookkeeping
// of the objective and of the estimation pass.
#include <array>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/farray.h"
#include "base/records.h"

namespace status_module {

// The links of the real parameters, numbered as the names in link[].
// parm_specific means that each real parameter's link comes from the LINKS
// statement; mlogit, clogit and sumratio tie the members of a set together.
enum class Link : int {
  logit = 1,
  loglog,
  cloglog,
  sin,
  log,
  identity,
  parm_specific,
  mlogit,
  clogit,
  absolute,
  cauchy,
  sumratio,
};
// The link names; a link's number is its position.
inline const std::array<std::string, 12> link = {"LOGIT",    "LOGLOG",   "CLOGLOG", "SIN",
                                                 "LOG",      "IDENTITY", "PARM-SPECIFIC", "MLOGIT",
                                                 "CLOGIT",   "ABSOLUTE", "CAUCHY",  "SUMRATIO"};
// The name of a link, and the link of a name (upper case; none when it is not one).
inline const std::string& link_name(Link l) { return link[static_cast<std::size_t>(static_cast<int>(l) - 1)]; }
// Writes the link's name.
std::ostream& operator<<(std::ostream& os, Link l);
inline bool link_of(std::string_view name, Link& l) {
  for (std::size_t k = 0; k < link.size(); ++k)
    if (link[k] == name) {
      l = static_cast<Link>(static_cast<int>(k) + 1);
      return true;
    }
  return false;
}

// ---- PROC ESTIMATE: settings of one model ------------------------------------
// Every PROC ESTIMATE resets these.
// The variance procedures; a procedure's number is its position
// (model::Model::variance_procedure).
inline const std::array<std::string, 4> varcalc = {"Hessian ", "Observed", "Expected", "2ndPart "};

// ---- variance of the betas and the count of estimated parameters ------------
// The smallest ratio of successive singular values of the information matrix
// that separates the estimable betas from the rest. Fixed for the run.
inline constexpr double ratiothresh = 50.0;


}  // namespace status_module
