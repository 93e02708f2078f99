// One-coordinate annealing (method SIMANNEAL2): a Metropolis chain that
// redraws one random coordinate at a time over its whole range.
#include <cmath>
#include <span>
#include <string>

#include "base/listing.h"
#include "base/model_settings.h"
#include "base/random_values_module.h"
#include "base/text_helpers.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;

namespace optimizers_module {

namespace {

// The value the chain compares its first evaluation with: the square root of
// the largest double, so any start is accepted and differences stay finite.
constexpr double first_comparison = 1.3407807929942596e154;

// Draws the coordinate to move and its new value, keeping what is needed to
// undo the move.
void find_minimum_determine_new_vector(random_values_module::RandomValues& random, const FArray<double, 2>& range, FArray<double, 1>& x, int n, int& moved,
                                       double& saved) {
  const int i = static_cast<int>(n * random.ranuni()) + 1;
  moved = i;
  saved = x(i);
  x(i) = range(1, i) + (range(2, i) - range(1, i)) * random.ranuni();
}

}  // namespace

void set_parameters(Annealing_parameters& p, int keep, std::optional<double> initial_temperature,
                    std::optional<double> cooling_factor, std::optional<int> steps_per_block,
                    std::optional<int> allowed_blocks_without_acceptance, std::optional<double> k,
                    std::optional<int> estimate_k, std::optional<int> progress) {
  if (keep == 0) {
    p.initial_temperature = 1.0;
    p.last_accepted = first_comparison;
    p.cooling_factor = 0.95;
    p.k = 1.0;
    p.steps_per_block = 1000;
    p.allowed_blocks_without_acceptance = 5;
    p.progress = 0;
    p.estimate_k = 0;
  }
  if (initial_temperature) p.initial_temperature = *initial_temperature;
  if (cooling_factor) p.cooling_factor = *cooling_factor;
  if (steps_per_block) p.steps_per_block = *steps_per_block;
  if (allowed_blocks_without_acceptance) p.allowed_blocks_without_acceptance = *allowed_blocks_without_acceptance;
  if (k) p.k = *k;
  if (estimate_k) p.estimate_k = *estimate_k;
  if (progress) p.progress = *progress;
  p.started = 0;
}

void find_minimum(base::Listing& listing, const std::string& model_name, Annealing_parameters& p, int n, const FArray<double, 2>& range, FArray<double, 1>& x,
                  const Objective& fcn, double& f, int& nfe, random_values_module::RandomValues& random) {
  random.init_random_seed();
  listing.sysout.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  listing.syscrn.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  p.blocks_without_acceptance = 0;
  nfe = 0;
  p.started = 0;
  p.moved_coordinate = 0;

  // With estimate_k, the first third of the first block takes every move
  // unconditionally and k becomes the mean of the values met.
  const int free_steps = p.estimate_k != 0 ? p.steps_per_block / 3 : 0;
  double free_sum = 0.0;

  const std::string model = model_name.substr(0, 80);
  const std::span<const double> xs(x.data(), static_cast<std::size_t>(n));
  for (;;) {
    fcn.value(n, x, f);
    ++nfe;
    if (p.started == 0) {
      listing.sysout.put("(a,*(/5f10.5))", "Initial values: ", xs);
      listing.syscrn.put("(a,*(/5f10.5))", "Initial values: ", xs);
      p.temperature = p.initial_temperature;
      p.step_counter = 0;
      p.accepted = 1;
      p.started = 1;
      p.accepted_count = 0;
    }

    if (nfe <= free_steps) {
      // The move is kept whatever its value.
      free_sum += f;
      p.last_accepted = f;
      ++p.step_counter;
      if (nfe == free_steps) {
        const double mean = free_sum / free_steps;
        // Only a positive scale keeps the rule a Metropolis rule.
        if (std::isfinite(mean) && mean > 0.0) p.k = mean;
      }
    } else {
      const double u = random.ranuni();
      if ((p.last_accepted - f) / (p.k * p.temperature) > std::log(u)) {
        p.accepted = 1;
        p.last_accepted = f;
        p.accepted_count = p.step_counter == 0 ? 1 : p.accepted_count + 1;
        ++p.step_counter;
      } else {
        ++p.step_counter;
        f = p.last_accepted;
        // Before the first move there is nothing to undo (a start whose
        // value is not a number is rejected).
        if (p.moved_coordinate >= 1) x(p.moved_coordinate) = p.saved_value;
      }
    }

    if (p.step_counter >= p.steps_per_block) {
      p.step_counter = 0;
      if (p.accepted != 0) {
        p.blocks_without_acceptance = 0;
        p.accepted = 0;
        p.temperature = p.temperature * p.cooling_factor;
        if (p.progress != 0) {
          const std::string status_line =
              model + " -2logL: " + std::string(sm::trim_right(sm::adjustl(listing.f14(f)))) +
              " accepted " + sm::adjustfmt(p.accepted_count) + " from " + sm::adjustfmt(p.steps_per_block);
          listing.outtext(status_line);
          p.accepted_count = 0;
        }
      } else {
        if (p.blocks_without_acceptance > p.allowed_blocks_without_acceptance) return;
        ++p.blocks_without_acceptance;
        p.temperature = p.temperature / p.cooling_factor;
      }
    }

    find_minimum_determine_new_vector(random, range, x, n, p.moved_coordinate, p.saved_value);
  }
}

}  // namespace optimizers_module
