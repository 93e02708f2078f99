#pragma once
// The model of one PROC ESTIMATE, as one object: the procedure makes it,
// owns it and ends it; everything after the model statements reads it as
// `const model::Model&` (the history-probability routines through their
// context). What a model holds moves here from the older state units.
#include <cstdint>
#include <span>
#include <string>

#include "base/farray.h"
#include "base/model_settings.h"
#include "base/records.h"
#include "input/data_set.h"
#include "model/design.h"

// The kinds of routine a data type registers (registry/data_type_routines.h).
// Their contracts stand beside the types their arguments are made of:
// likelihood/chprob.h for the history probabilities and their arms,
// likelihood/func.h for the terms beyond the history sum and
// derived/derivedest.h for the derived sets.
struct ChprobContext;
struct ChprobResult;
struct ChprobScans;
struct DerivedCall;
class DerivedDrawValues;

// Each kind as a function type, so that a routine is declared by its name
// alone (`ChprobRoutine live_recaptures;`), and as the pointer the tables hold.
using ChprobRoutine = ChprobResult(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                   const double* parm);
using ChprobReadsRoutine = int(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                               std::span<int> reals);
using ChprobArmRoutine = ChprobResult(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup,
                                      int lost, const double* parm, const ChprobScans& scans);
using Phase2Routine = void(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
                           FArray<double, 2>& design, int nbeta, FArray<double, 1>& xbeta);
using ChprobFn = ChprobRoutine*;
using ChprobReadsFn = ChprobReadsRoutine*;
using ChprobArm = ChprobArmRoutine*;
using Phase2Fn = Phase2Routine*;
using DerivedSetsFn = void (*)(DerivedCall& call);
using DerivedDrawFn = void (*)(DerivedCall& call, DerivedDrawValues& values);

namespace model {

struct Model;

// The parameter index matrices of a model, by (parameter, stratum, stratum
// or period, group).
using Pims = FArray<Pim, 4>;

// The routines of the model's data type, chosen from the registry when the
// model is set up. A null entry is one the data type does not have.
struct ChosenRoutines {
  ChprobFn chprob = nullptr;  // the history probabilities (chprobpointer)
  ChprobArm arm = nullptr;    // the arm of the shared routine, when chprob is it (chprobarm)
  // Which reals a record reads, declared for chprob; nullptr: all of them
  // (chprobreads).
  ChprobReadsFn reads = nullptr;
  Phase2Fn phase2 = nullptr;             // terms beyond the history sum (phase2pointer)
  DerivedSetsFn derived = nullptr;       // the printed derived sets (derivedsets)
  DerivedDrawFn derived_draw = nullptr;  // the derived values of one MCMC draw (deriveddraw)
  // The number of random effects of the quadrature grid, where the model
  // sets it, and the check of the model's PIMs the routine cannot compute
  // (registry/data_type_routines.h gives both contracts).
  int (*grid_levels)(const input::DataSet& data, const model::Model& model) = nullptr;
  std::int64_t (*grid_steps)(const input::DataSet& data, const model::Model& model, int nodes) = nullptr;
  void (*check_model)(const input::DataSet& data, const model::Model& model) = nullptr;
};

struct Model {
  // The data set the model is built over: that of the PROC CHMATRIX before
  // this PROC ESTIMATE, which outlives the model.
  const input::DataSet* data_set = nullptr;
  const input::DataSet& data() const { return *data_set; }
  ChosenRoutines routines;
  // The sizes of the model, from the DESIGN MATRIX statement: real
  // parameters (design rows; historically `nlogit`), design columns (betas
  // of the linear part; `ncovs`), the extra betas of design functions
  // (`nlbetas`) and the length of the full beta vector (`ncovs_nlbetas`).
  int nlogit = 0;
  int ncovs = 0;
  int nlbetas = 0;
  int ncovs_nlbetas = 0;
  // 1 when the design reads individual covariates, so that the reals are
  // computed per record (`licovs`).
  int licovs = 0;
  // The model's link (LINK=; `nlink`), the link of each real parameter
  // (`lindex`), the members of the multinomial link sets (`linkfuncptr`:
  // link, set, -, real, fixed value per member row) and the multiplier of
  // each beta (`scalefactor`).
  status_module::Link nlink = status_module::Link::sin;
  FArray<status_module::Link, 1> lindex;
  FArray<int, 2> linkfuncptr;
  FArray<double, 1> scalefactor;
  // The design matrix as the DESIGN MATRIX statement read it, its cells,
  // design functions and the rows a record changes; constant while the
  // model is fitted.
  Design design;
  // The position of each beta among the free betas, 0 when it is fixed
  // (`bindex`); the betas BETAFIXED fixes, their numbers and values
  // (`nbetafixed`, `fixbetadex`, `fixbetaval`; freed once applied).
  FArray<int, 1> bindex;
  int nbetafixed = 0;
  FArray<int, 1> fixbetadex;
  FArray<double, 1> fixbetaval;
  // 1 for each real parameter FIXED fixes (`fixpar`).
  FArray<int, 1> fixpar;
  // The rows of linkfuncptr in use, the members of multinomial link sets
  // (`nummlogit`).
  int nummlogit = 0;
  // The covariate cells of the design: (row, column, covariate) per entry
  // (`designicovs`), and how many there are (`nicovsused`).
  FArray<int, 2> designicovs;
  int nicovsused = 0;
  // USEOBSERVED: the mark-resight derived parameters use the observed
  // locations (`useobserved`).
  int useobserved = 0;
  // The real parameters FIXED fixes, their numbers and values (`nfixed`,
  // `fixdex`, `fixval`).
  int nfixed = 0;
  FArray<int, 1> fixdex;
  FArray<double, 1> fixval;
  // The labels of the real parameters and of the betas (`rlabel`, `blabel`),
  // and the covariate values ICVALUES gives for the estimates, with how many
  // values the statement had (`icvalues`, `nicvalues`).
  FArray<Charray, 1> rlabel;
  FArray<Charray, 1> blabel;
  FArray<double, 1> icvalues;
  int nicvalues = 0;
  // The model's name as the MODEL statement gives it, in braces; every table
  // and message of the model carries it (historically `modnam`).
  std::string name = "{No Model Specified}";
  // Central instead of forward differences in the gradient of the objective
  // (CENTRALFD; centfd).
  bool central_differences = false;
  // The parameter index matrices (historically `pim2`), by parameter,
  // stratum, stratum or period, and group: every element exists, those no
  // PIM statement gave without rows. The data type sets how far the second
  // and third index reach, from 1 (`pim2index2upbd`, `pim2index3upbd`).
  Pims pims;
  int pim_second_last = 1;
  int pim_third_last = 1;
  // The primary periods of the model (historically `nprimy`): the data set's,
  // or the occasions for the data types that take each occasion as a period.
  int period_count = 1;
  // Occasions of the longest primary period, for the data types that keep it
  // (historically `maxprimoccas`).
  int largest_period = 0;
  // Occasions in each primary period, for the data types that count them
  // (historically `minlen`; allocated only for those).
  FArray<int, 1> period_lengths;
  // false makes every evaluation take the general way, one beta vector at a
  // time with the transform made per record, as for the models a pass over
  // the records does not serve; the program keeps it true, the tests compare
  // both ways.
  bool history_passes = true;
  // The job's DEBUG switch while the model is read and fitted (the DEBUG
  // option of PROC ESTIMATE sets it): the steps and routines that read the
  // model write their diagnostic lines.
  bool debug = false;
  // The data type's derived parameters (historically `numderivedmcmcpar`)
  // and their labels (`dlabel`; allocated only when there are any).
  int derived_count = 0;
  FArray<Charray, 1> derived_labels;
  // The variance procedure of the model, numbered as the names in
  // status_module::varcalc (VAREST; historically `vartyp`).
  int variance_procedure = 4;
  // 1: the model is sampled by MCMC instead of estimated (`lmcmc`).
  int mcmc = 0;
  // 1: the entry probability not in the PIM is that of the first occasion
  // (PENTFIRST, the default); 0: of the last (PENTLAST). Historically
  // `pentfirst`.
  int pent_first = 1;
  // INITIAL or ICVALUES asked for the objective's first evaluation to be
  // reported; the objective writes the report once and clears this
  // (historically `initflag`). Mutable because the objective holds the model
  // const; it is written only between evaluations, never in the history sum.
  mutable bool report_first_evaluation = false;
  // The job's DELTAX, copied for this model: the relative step of numerical
  // derivatives and the margin of probabilities near 0 or 1.
  double deltax = 1.4901161193847656e-08;
};

}  // namespace model
