#pragma once
// The derived parameters of a fitted model: the sets of its data type,
// printed and appended to the variance-covariance file.
#include "driver/farray.h"

void derivedest(int nbeta, FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 2>& v,
                FArray<double, 2>& vcrmat, FArray<double, 1>& beta, FArray<double, 2>& design, int& icflag);
