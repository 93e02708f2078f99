// Numbers of the listing (f14) and the texts of phase times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/job.h"
#include "base/listing.h"
#include "base/timing_module.h"

namespace sm = status_module;

// Holds number and time texts to literal expectations, blank for blank. One listing is run through
// a table of digit settings and values, then the choice of time unit and its lower bound are
// tried, and last a clock is started and ended. Times come back as value and unit side by side.
TEST(F14, ChoosesFixedOrExponentFormByMagnitudeAndDigits) {
  base::Listing listing;  // the test's own listing
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int digits;
    double x;
    const char* text;
  } cases[] = {
      {7, 1.5, " 1.5000000    "},
      {7, -123.456, "-123.45600    "},
      {7, 0.0123, " 0.0123000    "},
      {7, 12345678, " 0.1234568E+08"},
      {7, 0.00012, " 0.1200000E-03"},
      {7, 0.0, " 0.0000000    "},
      {7, -0.0, " 0.0000000    "},
      {7, -1e-120, "-.1000000E-119"},
      {7, 1e120, "**************"},
      {7, 0.001, " 0.0010000    "},
      {7, 0.000999, " 0.9990000E-03"},
      {7, 9999999.9, " 9999999.9    "},
      {7, 10000000, " 0.1000000E+08"},
      {7, 1e-100, " 0.1000000E-99"},
      {7, 9e-101, "0.9000000E-100"},
      {7, -99.9999996, "**********    "},
      {7, -9.99999996, "**********    "},
      {7, 9.99999996, "10.0000000    "},
      {7, std::nan(""), "Not a Number  "},
      {7, inf, "      Infinity"},
      {7, -inf, "     -Infinity"},
      {3, 2.5, "     2.500    "},
      {3, 1234.5, "     0.123E+04"},
      {3, 0.0, "     0.000    "},
      {1, 0.0, "       0.0    "},
      {1, 7.25, "       7.2    "},
      {1, 12.0, "       0.1E+02"},
      {1, -0.5, "      -0.5    "},
      {5, -99.9999996, " -100.0000    "},
      {6, 123456.7, "  123456.7    "},
  };
  for (const auto& c : cases) {
    // f14 is handed only the value and takes the digits from the listing, so they must be set
    // before each call.
    listing.prt_digits = c.digits;
    EXPECT_EQ(listing.f14(c.x), c.text) << "digits " << c.digits << " x " << c.x;
  }
  listing.prt_digits = 7;
}

TEST(PhaseTiming, UnitsAndFloor) {
  struct Case {
    float seconds;
    const char* value;
    const char* unit;
  } cases[] = {{300.0f, "300.000", "secs"}, {300.5f, "5.008", "mins"}, {400.0f, "6.667", "mins"},
               {0.0001f, "0.001", "secs"},  {-2.0f, "0.001", "secs"},  {12.3456f, "12.346", "secs"}};
  // 300 seconds stay seconds, but 300.5 turn into minutes, 300.5 / 60 = 5.008; both 0.0001 and the
  // negative -2 come out as 0.001.
  for (auto c : cases) {
    auto t = timing_module::time_text(c.seconds);
    EXPECT_EQ(t[0], c.value) << c.seconds;
    EXPECT_EQ(t[1], c.unit) << c.seconds;
  }
}

TEST(PhaseTiming, MeasuresFromTheLatestStart) {
  timing_module::PhaseClock clock;
  // Being volatile, sink makes the compiler carry out each pass, so time really goes by before
  // start().
  volatile double sink = 0;
  for (int k = 0; k < 2000000; ++k) sink = sink + std::sqrt(static_cast<double>(k));
  clock.start();
  auto t = clock.end_timing();
  EXPECT_EQ(t[1], "secs");
  EXPECT_EQ(t[3], "secs");
  // Never reported as no time, and read as the timing lines print it.
  EXPECT_GE(std::stod(t[0]), 0.001);
  EXPECT_GE(std::stod(t[2]), 0.001);
  // Read back as a float and formatted again, the text must not change, which pins its three
  // decimals.
  EXPECT_EQ(t[0], timing_module::three_decimals(std::stof(t[0])));
}
