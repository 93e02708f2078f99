#pragma once
// The derived parameters of a fitted model: the sets of its data type,
// printed and appended to the variance-covariance file; and, for a model
// sampled by MCMC, the values of every derived parameter at each stored draw.
#include <cstdint>

#include "base/farray.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "model/model_object.h"
#include "model/transform_work.h"
#include "input/data_set.h"

// Positions of parameter names in the data type's parameter list (0 where
// the data type has no such parameter), looked up when derivedest is called.
struct ParameterPositions {
  int S = 0, p = 0, pent = 0, Phi = 0, alpha = 0, Psi = 0, c = 0, Omega = 0, f0 = 0, d = 0, pi = 0;
};

// The arguments of one call of derivedest, as a family of sets sees them.
struct DerivedCall {
  int nbeta;
  FArray<double, 1>& betast;  // the betas at the optimum (or of the MCMC draw)
  FArray<double, 1>& parm;    // the real parameters of betast
  FArray<double, 2>& v;       // variance-covariance matrix of the betas (not set for an MCMC draw)
  FArray<double, 2>& vcrmat;  // and of the real parameters (not set for an MCMC draw)
  FArray<double, 1>& beta;    // the full beta vector of the transform
  FArray<double, 2>& design;  // the design matrix
  int& k;                     // the full-beta flag of the transform
  const input::DataSet& data; // the data set of PROC CHMATRIX
  ParameterPositions positions{};
  // The c-hat of the model's intervals: 1 unless QUASI.
  double chat = 1.0;
  // The estimates of the set being computed: set before its set function
  // runs, which may read it (historically `nests`).
  int set_size = 0;
  // The model of the fit, read only; set by derivedest.
  const model::Model* model = nullptr;
  // The job's listing, where the sets are printed; set by derivedest.
  base::Listing* listing = nullptr;
  // The transform from betas to reals of the sets' loops over the records.
  model::TransformWork transform{};
};

// The derived sets of one family of data types: DerivedSetsFn.

// The derived values of one MCMC draw,
// handed to a data type's per-draw function block by block. Every element
// is reached through a check of its place: a block or an element outside the
// vector stops the run with a message that names both, so a count that does
// not match the data type's layout never writes past the vector.
class DerivedDrawValues {
 public:
  // A run of consecutive elements of the vector, numbered 1..size() within
  // the block.
  class Block {
   public:
    double& operator()(std::int64_t i);
    std::int64_t first() const { return first_; }
    std::int64_t size() const { return size_; }

   private:
    friend class DerivedDrawValues;
    Block(DerivedDrawValues& owner, std::int64_t first, std::int64_t size)
        : owner_(&owner), first_(first), size_(size) {}
    DerivedDrawValues* owner_;
    std::int64_t first_, size_;
  };

  // data_type: the data set's, for the messages of a fault.
  explicit DerivedDrawValues(FArray<double, 1>& values, int data_type = 0) : values_(values), data_type_(data_type) {}

  // The n values from element `first` on (counted from 1).
  Block block(std::int64_t first, std::int64_t n);
  // Element e of the whole vector (counted from 1), to read a value an
  // earlier block wrote.
  double& operator()(std::int64_t e);
  std::int64_t size() const { return values_.extent(); }
  // The last element handed out by a block, 0 when none was.
  std::int64_t end() const { return end_; }

 private:
  [[noreturn]] void outside(std::int64_t first, std::int64_t last) const;
  FArray<double, 1>& values_;
  int data_type_ = 0;
  std::int64_t end_ = 0;
};

// The derived values of one stored MCMC draw, in the layout of the data
// type. Contract of a per-draw function:
// - call.betast holds the draw's betas and call.parm their real parameters,
//   computed by the sampler just before (at the covariate values the
//   estimates are reported at); call.v and call.vcrmat are not set.
// - It fills values completely, block by block in the data type's order,
//   each block through values.block(first, n), whose size it sets in
//   call.set_size where the layout says so. derivedest checks that
//   the blocks end exactly at values.size() (the model's derived_count,
//   fixed by the data type when the model was set up).
// - It prints nothing and writes no model or data state except call.parm,
//   call.set_size and its own work arrays. A block that takes the
//   strata or the primary periods as 1 loops over local counts: the data
//   set's dimensions (groups, occasions, strata, primary periods and the
//   like) are put back as they were when it returns. derivedest runs it with
//   the full-beta flag set, as the printed sets are evaluated, and puts the
//   draw's reals back into call.parm afterwards (the sampler stores them
//   after the derived values).
// - It runs on the main thread, one draw at a time.
// (DerivedDrawFn; the model's are in model::ChosenRoutines, chosen from the
// registry when the model is set up, nullptr when this version has none.)

// The driver after a fit: computes, prints and records the data type's
// sets, their standard errors scaled by chat where the set says so.
void derivedest(base::Listing& listing, const input::DataSet& data, const model::Model& model, int nbeta, FArray<double, 1>& betast,
                FArray<double, 1>& parm, FArray<double, 2>& v, FArray<double, 2>& vcrmat, FArray<double, 1>& beta,
                FArray<double, 2>& design, int& icflag, double chat);

// The sampler's: fills values (the data type's count of them, as the model
// set up the model's derived_count) with the derived values of the
// draw whose betas are betast, through the model's derived_draw. It prints
// no set; a warning a set raises goes to the listing, as after a fit.
void derived_values_of_draw(base::Listing& listing, const input::DataSet& data, const model::Model& model, int nbeta,
                            FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 1>& beta,
                            FArray<double, 2>& design, int& icflag, FArray<double, 1>& values);
