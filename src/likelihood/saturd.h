#pragma once
// The saturated model: minus twice its log-likelihood, the observed cells
// less one per multinomial, the possible cells and the multinomials.
#include <cstdint>

#include "input/data_set.h"

void saturd(const input::DataSet& data, double& xlogs, std::int64_t& nobs, std::int32_t& ncells, std::int32_t& nmult);
