#pragma once
// The residual file: one text row per encounter-history record with, for
// every group, the observed frequency and the frequency the fitted model
// expects, separated by tab characters.
#include "base/farray.h"
#include "base/listing.h"

#include "input/data_set.h"

// Writes the rows to listing.sysres, which the caller has opened, and
// returns the Pearson chi-square (with the shortfall of the total expected
// below the total observed added once at the end) and the sum of observed
// over expected frequencies. cellpr(1, g, i) is the probability of record
// i's history in group g at the estimates; (2, g, i) is not read.
void resid(base::Listing& listing, const input::DataSet& data, const FArray<double, 3>& cellpr, double& chisq, double& sumoe);

// The format of a row: the history's noccas cells of `width` characters,
// then for each of the groups a tab, the observed count, a tab and the
// expected count, and a closing tab.
std::string resid_row_format(int noccas, int width, int groups);
