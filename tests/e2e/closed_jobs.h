#pragma once
// Jobs of the vorl program on closed-population studies (closed_study.h):
// the data section, the models M0, Mb and Mt, one run and its numbers.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace closed_jobs {

namespace cs = closed_study;

inline std::string data_section(const cs::Study& s, const std::string& etype, const std::string& options = "") {
  return vorl_test::chmatrix_text(cs::occasions(s), s, "etype=" + etype + options);
}

using vorl_test::expect_fitted;
using vorl_test::Job;
using vorl_test::m2ll;
using vorl_test::same_m2ll;

inline Job run(const std::string& name, const std::string& input, const std::vector<std::string>& extra = {}) {
  return vorl_test::run_stopped_job(name, input, extra);
}

inline std::vector<double> repeat(double v, int n) { return std::vector<double>(static_cast<std::size_t>(n), v); }

struct Model {
  std::string name, pims;
  int betas;
  // The capture probabilities of the model's betas (on the logit scale).
  std::function<cs::Capture(const std::vector<double>&, int K)> capture;
};

// M0 (p = c), Mb (p and c) and Mt (p = c of each occasion) for five
// occasions, betas first as the design matrix numbers them.
inline std::vector<Model> basic_models(const std::string& extra_pim) {
  auto pims = [&](const std::string& p, const std::string& c, int next) {
    std::string s = " group=1 p rows=1 cols=5 square " + p + ";\n group=1 c rows=1 cols=4 square " + c + ";\n";
    if (!extra_pim.empty()) s += " group=1 " + extra_pim + " rows=1 cols=1 square constant=" + std::to_string(next) + ";\n";
    return s;
  };
  const int more = extra_pim.empty() ? 0 : 1;
  return {
      {"M0", pims("constant=1", "constant=1", 2), 1 + more,
       [](const std::vector<double>& b, int K) { return cs::Capture{repeat(cs::expit(b[0]), K), repeat(cs::expit(b[0]), K)}; }},
      {"Mb", pims("constant=1", "constant=2", 3), 2 + more,
       [](const std::vector<double>& b, int K) { return cs::Capture{repeat(cs::expit(b[0]), K), repeat(cs::expit(b[1]), K)}; }},
      {"Mt", pims("time=1", "time=2", 6), 5 + more,
       [](const std::vector<double>& b, int K) {
         cs::Capture q;
         for (int j = 0; j < K; ++j) q.p.push_back(cs::expit(b[static_cast<std::size_t>(j)]));
         q.c = q.p;
         return q;
       }},
  };
}

// The model section of an identity design of that many betas.
inline std::string estimate(const std::string& name, const std::string& pims, int betas,
                            const std::string& link = "logit") {
  return "proc estimate link=" + link + ";\n model={" + name + "};\n" + pims + " design matrix constraints=" +
         std::to_string(betas) + " covariates=" + std::to_string(betas) + " identity;\n";
}

}  // namespace closed_jobs
