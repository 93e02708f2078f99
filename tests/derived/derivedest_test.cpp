// The driver of the derived parameters for a model sampled by MCMC: the
// values of one draw through the data type's per-draw function, each block
// checked against the size of the draw's vector, nothing printed, and the
// data set's dimensions as they were.
#include <gtest/gtest.h>

#include <string>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/derivedest.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;

namespace {

ParameterPositions seen_positions;

// Three values: 10 Phi and p + 1 in a first block, their sum in a second.
void three_values(DerivedCall& call, DerivedDrawValues& values) {
  seen_positions = call.positions;
  call.set_size = 2;
  DerivedDrawValues::Block first = values.block(1, 2);
  first(1) = 10 * call.parm(1);
  first(2) = call.parm(2) + 1;
  call.set_size = 1;
  values.block(3, 1)(1) = values(1) + values(2);
}

void past_the_end(DerivedCall&, DerivedDrawValues& values) { values.block(2, 3)(1) = 1; }
void outside_its_block(DerivedCall&, DerivedDrawValues& values) { values.block(1, 2)(3) = 1; }
void too_few(DerivedCall&, DerivedDrawValues& values) {
  values.block(1, 1)(1) = 1;
  values.block(2, 1)(1) = 2;
}

class DerivedDraw : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // A live-recapture data set: its parameters are Phi and p.
    read_data_set("proc chmatrix occasions=4 groups=1 hist=1 etype=live;\n 1101 3;\nproc stop;\n");
    model_.mcmc = 1;
    model_.derived_count = 3;
    values.allocate(3);
    parm.allocate(2);
    parm(1) = 0.8;
    parm(2) = 0.4;
    betas.allocate(2);
    beta.allocate(2);
  }
  void call() {
    FArray<double, 2> design(2, 2);
    int flag = 0;
    derived_values_of_draw(listing, data_set, model_, 2, betas, parm, beta, design, flag, values);
  }
  std::string fatal_text(DerivedDrawFn fn) {
    model_.routines.derived_draw = fn;
    return vorl_test::fatal_error([&] { call(); });
  }
  FArray<double, 1> parm, betas, beta, values;
};

}  // namespace

TEST_F(DerivedDraw, ValuesOfADrawFillTheVectorAndNothingElseChanges) {
  model_.routines.derived_draw = three_values;
  const std::string before = listing_text();
  call();
  EXPECT_DOUBLE_EQ(values(1), 8.0);
  EXPECT_DOUBLE_EQ(values(2), 1.4);
  EXPECT_DOUBLE_EQ(values(3), 9.4);
  EXPECT_EQ(listing_text(), before);  // nothing printed
  // The positions of the parameter names in the data type's list.
  EXPECT_EQ(seen_positions.Phi, 1);
  EXPECT_EQ(seen_positions.p, 2);
  EXPECT_EQ(seen_positions.S, 0);
  EXPECT_EQ(seen_positions.pent, 0);
}

TEST_F(DerivedDraw, WritesOutsideTheVectorOrShortOfItStopTheRun) {
  const std::pair<DerivedDrawFn, const char*> cases[] = {
      {past_the_end, "Derived values of data type 1 would be written to elements 2 to 4 of an MCMC draw, which holds 3."},
      {outside_its_block,
       "Derived values of data type 1 would be written to elements 3 to 3 of an MCMC draw, which holds 3."},
      {too_few, "The derived values of data type 1 fill 2 of the 3 values of each MCMC draw."},
      {nullptr, "Derived parameters of data type 1 are not available in this version for MCMC."},
  };
  for (const auto& [fn, message] : cases) EXPECT_EQ(fatal_text(fn), message);
  // A vector of another size than the data type's count.
  values.deallocate();
  values.allocate(2);
  EXPECT_EQ(fatal_text(three_values), "The vector of derived values of an MCMC draw holds 2 values; data type 1 has 3.");
}

TEST_F(DerivedDraw, NoDerivedParametersNoCall) {
  model_.derived_count = 0;
  model_.routines.derived_draw = past_the_end;  // would stop the run if called
  call();
  EXPECT_EQ(values(1), 0.0);
}

// After a fit the driver prints the sets of the data type; where a test
// withdraws them from a data type that has some, it stops the run with its
// message rather than leave them out. (Every registered likelihood has its
// sets: registry/derived_dispatch_test.cpp.)
class DerivedSetsOfAFit : public vorl_test::CaptureTest {};

TEST_F(DerivedSetsOfAFit, WithdrawnSetsStopTheRunAfterTheFit) {
  // A robust-design Pradel study: its data type has derived sets.
  read_data_set("proc chmatrix occasions=4 groups=1 hist=2 etype=rdpdgclosed;\n time intervals 0 1 0;\n"
                " 1101 3;\n 0110 2;\nproc stop;\n");
  model_.mcmc = 0;
  model_.routines.derived = nullptr;
  FArray<double, 1> parm(5), betas(5), beta(5);
  FArray<double, 2> v(5, 5), vcrmat(5, 5), design(5, 5);
  int flag = 0;
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { derivedest(listing, data_set, model_, 5, betas, parm, v, vcrmat, beta, design, flag, 1.0); }),
            "Derived parameters of data type 67 are not available in this version.");
  // A data type without derived sets prints none and goes on.
  read_data_set("proc chmatrix occasions=4 groups=1 hist=1 etype=live;\n 1101 3;\nproc stop;\n");
  const std::string before = listing_text();
  derivedest(listing, data_set, model_, 5, betas, parm, v, vcrmat, beta, design, flag, 1.0);
  EXPECT_EQ(listing_text().find("Estimates of Derived Parameters"), std::string::npos);
  EXPECT_EQ(listing_text().substr(0, before.size()), before);
}
