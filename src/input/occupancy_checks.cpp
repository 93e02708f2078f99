// Checks of the occupancy data whose cells or layout only the data can get
// wrong: the counts of the abundance designs, and occasions that must fall
// into whole units (surveys per unit from MIXTURES=, and in the robust
// design per primary period).
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "input/count_cells.h"
#include "input/data_set.h"
#include "input/xmatrx.h"

namespace sm = status_module;

void xmatrx_check_occupancy_layout(base::Listing& listing, const input::DataSet& data) {
  const datatypes::DataType& type = datatypes::of(data.dattyp);
  if (type.family == datatypes::Family::occupancy_abundance && type.liveeh == 0) {
    for (int i = 1; i <= data.nhist; ++i) {
      const auto h = data.encounters(i).enc_hist;
      for (int j = 1; j <= data.noccas; ++j) {
        int n = 0;
        if (count_cells::missing(h(j)) || count_cells::read(h(j), n)) continue;
        std::string line = " ";
        for (int k = 1; k <= data.noccas; ++k) line += std::string{h(k)[0], h(k)[1]};
        line += "\n";
        listing.syscrn.write(line);
        listing.sysout.write(line);
        sm::error("Incorrect value in the above history: '" + std::string{h(j)[0], h(j)[1]} + "'");
      }
    }
  }
  if (type.pim_bounds != datatypes::PimBounds::occasions_per_mixture) return;
  // The units: MIXTURES= surveys each, in every primary period alike.
  const int surveys = std::max(data.nmixtures, 1);
  int periods = 1;
  if (type.primary_periods) {
    periods = 0;
    for (int j = 1; j <= data.noccas; ++j)
      if (j == data.noccas || data.timint(j) > 0.0f) ++periods;
  }
  const int segment = surveys * std::max(periods, 1);
  if (data.noccas % segment == 0) return;
  if (type.primary_periods)
    sm::error("The " + sm::adjustfmt(data.noccas) + " occasions do not divide into " + sm::adjustfmt(periods) +
              " primary periods of whole units of " + sm::adjustfmt(surveys) + " surveys (MIXTURES=).");
  sm::error("The " + sm::adjustfmt(data.noccas) + " occasions do not divide into whole units of " +
            sm::adjustfmt(surveys) + " surveys (MIXTURES=).");
}
