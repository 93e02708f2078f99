#pragma once
// data_module: the data set of PROC CHMATRIX and the model of PROC ESTIMATE.
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "driver/farray.h"
#include "driver/records.h"

namespace data_module {

// ---- the data set -------------------------------------------------------------
inline FArray<Encounter_data, 1> encounters;  // HIST= records
inline FArray<float, 1> timint;               // time intervals
inline FArray<float, 3> u;                    // animals released, occasion x group x stratum
inline FArray<float, 3> ul;
inline FArray<Charray, 1> glabel;             // group labels
inline FArray<Cell2, 1> ehist;                // working copy of one history
inline FArray<Charray, 1> icname;             // individual covariate names
inline FArray<double, 1> icvrmn;              // their means
inline FArray<double, 1> icvrsd;              // and standard deviations
// The characters allowed in history cells: "10" and blanks until the data
// type and its STRATA codes say otherwise.
inline constexpr int strata_length = 96;
inline std::string strata = std::string("10") + std::string(94, ' ');

// Mark-resight tallies.
inline FArray<double, 2> unmarked;
inline FArray<double, 2> markunid;
inline FArray<double, 2> markknwn;
inline FArray<double, 2> nstar;
inline FArray<double, 2> cstar;
inline FArray<double, 2> tmarked;
inline FArray<double, 2> nbarmin;
inline FArray<double, 2> nstarmin;

inline int loss_on_caps = 0;     // 1 when the data hold any loss on capture
inline FArray<double, 1> areas;  // study area of each group (AREAS statement)

// Extra arrays of some data types.
inline FArray<double, 1> nlocations;
inline FArray<double, 1> ninside;
inline FArray<double, 3> nstarstate;

// Gauss-Hermite nodes of the random-effects data types: set once per job at
// start-up and changed only by the NODES option, so a value stays in force
// for later data sets that give none.
inline std::int32_t order = 101;
inline FArray<double, 1> ghqv;  // nodes
inline FArray<double, 1> ghqw;  // weights

// ---- parameter types of the data type -------------------------------------------
inline int numparmnames = 0;             // number of parameter types
inline FArray<Charray, 1> parameterlist;  // their names, in PIM order

// Position of the parameter type named `name` (case significant, trailing
// blanks ignored; only the first 10 characters count), 0 when none.
int findpar(std::string_view name);

// ---- history scans and index functions ------------------------------------------
// The record of encounters that holds this history from now on: equal
// histories share a record unless there are individual covariates.
int oindex(std::span<const Cell2> histry);
int lastdr(std::span<const Cell2> histry);   // last cell with a second character other than "0"
int lastlc(std::span<const Cell2> histry);   // last live capture
int lastsm(std::span<const Cell2> histry);   // last sampled occasion
int last1(std::span<const Cell2> histry);    // last cell neither "00" nor ".0"
int frstnz(std::span<const Cell2> histry);   // first cell other than "00"
int first01(std::span<const Cell2> histry);  // first sampled occasion
int first1(std::span<const Cell2> histry);   // first live encounter
int lmdex(int i, int j);                     // cell (i, j), i <= j, of an upper triangle of noccas rows
int lmdexgen(int i, int j, int n);
int lsdex(int i, int j);                     // off-diagonal cell (i, j) of the strata

inline FArray<int, 1> minlen;  // occasions in each primary period

// ---- the model of the last PROC ESTIMATE ---------------------------------------
inline FArray<int, 1> fixdex;     // real parameters fixed in the last model
inline FArray<double, 1> fixval;  // and their values
inline int nfixed = 0;
inline FArray<int, 1> fixpar;     // 1 for each fixed real parameter

// The parameter index matrices, by (parameter, stratum, stratum or session, group).
inline FArray<Pim, 4> pim2;
inline int pim2index2lobd = 1, pim2index2upbd = 1;
inline int pim2index3lobd = 1, pim2index3upbd = 1;

// Covariate cells of the design matrix: (row, column, covariate) per entry.
inline FArray<int, 2> designicovs;
inline int nicovsused = 0;

inline FArray<int, 1> bindex;          // position of each beta among the free betas, 0 when fixed
inline FArray<double, 1> scalefactor;  // multiplier of each design column's beta
inline FArray<int, 1> lindex;          // link of each real parameter
inline FArray<int, 2> linkfuncptr;     // members of the multinomial link sets
inline int nummlogit = 0;
inline FArray<double, 1> icvalues;     // covariate values for estimates (ICVALUES)
inline FArray<Charray, 1> rlabel;      // real-parameter labels
inline FArray<Charray, 1> blabel;      // beta labels
inline int nicvalues = 0;

// The real parameters of a beta vector: the design matrix completed for
// record ihist (or other_values), times the scaled betas, through the link of
// each parameter; fixed reals take their values. beta is the full beta vector
// (free entries overwritten from xbeta on a full recompute). A full recompute
// runs when ihist is 1 or refresh is set; otherwise only the rows with
// covariates or functions are recomputed, from this thread's last full call.
void tranlg(int nbeta, const double* xbeta, double* parm, double* beta, FArray<double, 2>& design, int ihist,
            int refresh, const double* other_values = nullptr);

// The real parameter of linear predictor x under a link, as tranlg gives it
// when no multinomial set is in use (the sets' links then see no members);
// only for links that link_has_value (tranlg stops on the others).
double link_real(int link, double x);
bool link_has_value(int link);
inline constexpr int logit_link = 1;  // its real is status_module::expit of the predictor

// Writes the listing block of one element of pim2.
void print_pim2(int iparameter, int istrta, int jstrta, int igrps);

// Completes a design matrix for one animal: covariate cells and design
// functions. Covariates come from other_values when given, else from record
// ihist. beta is the full beta vector (fixed betas included), read by NLBETA.
void updatedm(FArray<double, 2>& design, int ihist, int nbeta, const double* xbeta, const double* beta,
              const double* other_values = nullptr);

// ---- PROC ESTIMATE: fixed betas, profile requests, model-wide settings --------
inline int nbetafixed = 0;              // betas fixed by BETAFIXED
inline FArray<int, 1> fixbetadex;       // their numbers
inline FArray<double, 1> fixbetaval;    // and values; both freed once applied
inline FArray<int, 1> profilevals;      // real parameters named by PROFILE; freed once flagged
inline int useobserved = 0;             // USEOBSERVED, read by mark-resight derived parameters
inline double chat = 1.0;               // c-hat of the model (QUASI)
inline int maxprimoccas = 0;            // largest primary period, written by some data types only

}  // namespace data_module
