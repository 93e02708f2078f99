#pragma once
// The closed-population kernel: the probability of one animal's cells over a
// run of occasions during which the population is closed (the whole history
// of a closed-capture data type, or the secondary occasions of one primary
// period of a robust design), and p*, the probability of being caught at
// least once in the run. It is shared by the closed-capture and density arms
// and by every robust-design arm that has a closed part.
//
// Contract of chprob_closmods:
// - histry: the cells from the first occasion of the run (only the first
//   character of a cell is read): "." not sampled (no factor at all), "0"
//   sampled and not caught, any other character caught.
// - nuse: the occasions whose cells enter the probability (an animal lost on
//   capture is cut after its last capture); nocc (at least nuse): the
//   occasions over which the conditional models 2, 5, 6, 8, 11 and 12 take
//   p*. The full-likelihood models and model 13 take p* over nuse.
// - model: the closed model 1 to 13 (the data set's closedmodel):
//     1 full, p and c               2 conditional (Huggins), p and c
//     3 full, mixtures of p         4 full, mixtures of p and c
//     5 conditional form of 3       6 conditional form of 4
//     7 .. 12  models 1 .. 6 with misidentification (alpha)
//    13 conditional, p and c with a logit-normal random effect (sigmap)
//   Any other number is fatal ("Incorrect closed model number specified.",
//   latched inside the parallel history sum) and the call returns prob 0.
// - roles: the parameter index matrices (k, s, t) of the caller's group
//   igroup for the mixing proportions pi (or sigmap in model 13), p, c and
//   alpha; a role the model does not read is never touched. Layouts, with M
//   the data.nmixtures classes:
//     pi     rows 1 .. M-1, column 1; the last proportion is one minus the
//            others, used as it comes out (a negative value included)
//     p      models 1, 2, 7, 8, 13: row 1, column l for occasion l;
//            models 3, 5, 9, 11: row m, column 1 for every occasion;
//            models 4, 6, 10, 12: row m, column l
//     c      the row of p; occasion l reads column l - 1
//     alpha  and sigmap: row 1, column 1
//   Model 13 also reads the Gauss-Hermite rule of the data set
//   (the data set's ghqv, ghqw and nodes).
// - parm: the real parameters.
// - Result: prob, the probability of the cells (divided by p* in the
//   conditional models, or status_module::minlog when 1 + p* is not above 1
//   there), and pstar. A negative last proportion adds no penalty here.
// - Model 13 shifts every capture probability by sqrt(2) sigma x on the
//   logit scale at every node x, whatever the size of sigma: the inverse
//   logit saturates, so a large sigma needs no cut-off (and a cut-off would
//   make the likelihood jump). A sigma that is not a number takes every
//   shifted probability as 0.
// - No allocation per call (model 13 keeps per-thread work space that grows
//   once to the run's length, and a pool of the node values of the capture
//   probabilities it has met, shared by the records that read the same
//   reals: see likelihood/node_columns.h), no shared writes; safe from
//   several threads.
#include <span>

#include "base/records.h"
#include "catalogue/closed_models.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/state_chain.h"
#include "model/model_object.h"

// One parameter role: element (k, s, t) of ctx.model->pims for the
// caller's group; k = 0 stands for a role the data type does not have.
struct ClosedRole {
  int k = 0, s = 0, t = 0;
};

// The four roles in the kernel's order.
struct ClosedRoles {
  ClosedRole pi;     // mixing proportions, or sigmap in model 13
  ClosedRole p;      // initial capture
  ClosedRole c;      // recapture
  ClosedRole alpha;  // correct identification
};

struct ClosedRun {
  double prob;   // probability of the cells (conditional models: given p*)
  double pstar;  // probability of being caught at least once
};

ClosedRun chprob_closmods(ChprobContext& ctx, std::span<const Cell2> histry, int nocc, int nuse, closed_models::ClosedModel model,
                          const ClosedRoles& roles, int igroup, const double* parm);

// The reals the kernel may read for a run of nocc occasions in group igroup
// under a closed model (a valid one), whatever the cells: the cells of its
// roles in the layouts above, appended to `reads`.
void closed_kernel_reads(const model::Pims& pims, const input::DataSet& data, closed_models::ClosedModel model,
                         const ClosedRoles& roles, int nocc, int igroup, state_chain::Reads& reads);
