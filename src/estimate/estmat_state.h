#pragma once
// State of the PROC ESTIMATE procedure: what its statement readers share and
// what the later steps of a model (starting values, the fit, the tables)
// read. Every PROC ESTIMATE sets all of it anew.
#include "driver/farray.h"
#include "optimize/optimizers_module.h"

namespace estmat_state {

// ---- the design matrix (DESIGN MATRIX) ---------------------------------------
inline FArray<double, 2> design;         // the design matrix: nlogit rows, ncovs columns
inline FArray<int, 1> designicvarflag;   // 1 for a row with a covariate or function cell
inline int priorcap = 0;                 // 1 when PRIORCAPL or PRIORCAPD is used
inline int word_offset = 0;              // words taken by the functions of the row so far
inline int identity = 0;                 // DESIGN MATRIX IDENTITY
inline int column = 0;                   // design column whose cell is being read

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

}  // namespace estmat_state
