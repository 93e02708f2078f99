#pragma once
// The objective as the optimisers call it.
//
// Every optimiser minimises a procedure handed to it as an argument, so the
// same method code serves the model fit (the likelihood's func and funcg) and
// the profile-likelihood search (its penalised prfunc and prfuncg, bound to
// the search they serve). Each form is a callable that carries what its
// objective reads; a call through it costs nothing next to one evaluation of
// the likelihood.
//
// Contract of both forms:
//   n       number of free betas, at least 1; x, and g when present, hold at
//           least n elements, read as x(1) .. x(n).
//   x       the point. The objective may change an element while it works
//           (finite differences step one coordinate at a time) but leaves x
//           exactly as it found it on return.
//   f       set to the objective at x: minus twice the log-likelihood plus the
//           penalty terms. A value that is not a finite number (NaN, or an
//           infinity) says the point cannot be evaluated; the optimisers treat
//           such a point as a failed trial and never accept it.
//   g       (gradient form only) set to the gradient at x; components that are
//           not finite numbers make the point unusable in the same way.
//   parm, beta, design
//           the objective's own arrays (real parameters, all betas, design
//           matrix of the model). The optimisers hand them through unchanged
//           and never read or write them; on return the objective has left in
//           beta and parm the values of this evaluation.
// The objective is called serially, from the thread that called the
// optimiser; it may run threads of its own inside.
#include <functional>
#include <utility>

#include "base/farray.h"

using ObjectiveValueFn = void (*)(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& parm,
                                  FArray<double, 1>& beta, FArray<double, 2>& design);

using ObjectiveGradFn = void (*)(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                                 FArray<double, 1>& parm, FArray<double, 1>& beta,
                                 FArray<double, 2>& design);

// The objective in both forms with the arrays it works on: what every
// optimiser method is handed.
struct Objective {
  using ValueForm = std::function<void(int n, FArray<double, 1>& x, double& f)>;
  using GradientForm = std::function<void(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g)>;

  // The two forms as they are.
  Objective(ValueForm value_form, GradientForm gradient_form)
      : value_form_(std::move(value_form)), gradient_form_(std::move(gradient_form)) {}
  // Two free functions of the pass-through shape on the arrays, which must
  // outlive the objective.
  Objective(ObjectiveValueFn value_fn, ObjectiveGradFn gradient_fn, FArray<double, 1>& parm, FArray<double, 1>& beta,
            FArray<double, 2>& design)
      : value_form_([value_fn, &parm, &beta, &design](int n, FArray<double, 1>& x, double& f) {
          value_fn(n, x, f, parm, beta, design);
        }),
        gradient_form_([gradient_fn, &parm, &beta, &design](int n, FArray<double, 1>& x, double& f,
                                                             FArray<double, 1>& g) {
          gradient_fn(n, x, f, g, parm, beta, design);
        }) {}

  void value(int n, FArray<double, 1>& x, double& f) const { value_form_(n, x, f); }
  void gradient(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g) const { gradient_form_(n, x, f, g); }

 private:
  ValueForm value_form_;
  GradientForm gradient_form_;
};
