#pragma once
// State of the PROC ESTIMATE procedure: what its statement readers share and
// what the later steps of a model (starting values, the fit, the tables)
// read. Every PROC ESTIMATE sets all of it anew.
#include <cstdint>

#include "base/farray.h"
#include "optimize/optimizers_module.h"

namespace estmat_state {

// ---- run settings of the PROC ESTIMATE options --------------------------------
inline int method = optimizers_module::method_va09ad;  // optimiser, as optmiz numbers them
inline int maxfn = optimizers_module::default_maxfn;   // MAXFN
inline int nsig = optimizers_module::default_nsig;     // NSIG
inline int numpar = 0;      // NUMPAR: estimated parameters given by the user, 0 none
inline int quasi = 0;       // QUASI
inline int nostanddm = 0;   // NOSTANDDM
inline int essanimals = 0;  // ESSANIMALS
inline int noloop = 1;      // 1 unless LOOP (and no NUMPAR)

// ---- INITIAL and PROFILE ------------------------------------------------------
inline int ninitial = 0;          // values of the INITIAL statement
inline FArray<double, 1> intvals; // the values; allocated only when INITIAL was given
inline int nprofile = 0;          // entries of the PROFILE statement

// ---- model arrays, built after the statements -----------------------------------
inline FArray<double, 1> parm;    // real parameters of the last evaluation (nlogit)
inline FArray<double, 1> beta;    // every beta, fixed ones at their values (ncovs_nlbetas)
inline FArray<double, 1> betast;  // the free betas in positions 1..nfree (ncovs_nlbetas)
inline FArray<int, 1> profileflag;  // 1 for a real parameter with a profile-likelihood interval
inline int nfree = 0;             // free betas
inline int loop_reference = 0;    // LOOP repeats a pass while nfree is at least this

// Parameters counted as estimable from the largest gap between successive
// singular values of the information matrix, in the last fit.
inline int npargap = 0;

// ---- the model header and the estimation pass -------------------------------------
inline std::int64_t nobs = 0;    // observed cells of the saturated model, less its multinomials
inline std::int32_t ncells = 0;  // possible cells
inline std::int32_t nmult = 0;   // multinomials
inline double ess = 0.0;         // effective sample size
inline double f = 0.0;           // -2 ln L at the optimum, without the penalty
inline double maxg = 0.0;        // largest absolute gradient component at the optimum
inline FArray<double, 1> h;      // Hessian work of the optimiser; then the packed information matrix
inline FArray<double, 1> g;      // the gradient at the optimum
inline FArray<double, 3> cellpr; // cell probabilities, 2 x groups x records
inline FArray<double, 2> vcmat;  // the information matrix of the free betas, unpacked
inline FArray<double, 1> betsav;    // the betas at the end of the previous pass (LOOP)
inline int last_fixed_beta = 0;     // the beta fixed by the last LOOP step
inline FArray<double, 1> svals;     // singular values of the information matrix
inline FArray<double, 2> umat;      // its left singular vectors
inline FArray<double, 2> vmat;      // its right singular vectors
inline FArray<int, 1> estimable;    // 1 for each free beta that the data estimate

// ---- the real parameters of the pass ------------------------------------------------
inline FArray<double, 2> vcrmat;    // their variance-covariance matrix (delta method)
inline FArray<double, 1> parmse;    // standard errors as the real table prints them
inline FArray<double, 1> parmlci;   // lower limits
inline FArray<double, 1> parmuci;   // upper limits

}  // namespace estmat_state
