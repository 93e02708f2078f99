/*
 * Maps method codes to keywords through string literals, so the returned views never dangle.
 */
#include "optimize/optimizers_module.h"

namespace optimizers_module {

std::string_view method_keyword(int code) {
  switch (code) {
    case method_va09ad: return "VA09AD";
    case method_simanneal: return "SIMANNEAL";
    case method_optmiz: return "OPTMIZ";
    case method_newoptmiz: return "NEWOPTMIZ";
    case method_simanneal2: return "SIMANNEAL2";
    case method_simanneal3: return "SIMANNEAL3";
    case method_diff_evol: return "DIFF_EVOL";
    // optmiz tests for this empty view before its own switch, whose default arm would run VA09AD
    // for an unknown code.
    default: return {};
  }
}

}  // namespace optimizers_module
