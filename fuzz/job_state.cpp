/*
 * Puts the namespace-level variables of several modules back to fixed starting values, one module
 * after another, so nothing an earlier job stored in them carries into the next. Containers and
 * records are replaced by default-built values through one small template, while variables that
 * start at something other than zero or empty are assigned by hand. It takes no argument and
 * returns nothing: its whole effect is on that shared state. A variable added to one of these
 * modules stays as the last job left it until it gets a line here.
 */
#include "job_state.h"

#include <string>

#include "driver/random_values_module.h"
#include "driver/status_module.h"
#include "driver/timing_module.h"
#include "estimate/estmat_state.h"
#include "estimate/profile_conf_interval_module.h"
#include "likelihood/chprob.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"
#include "optimize/optimizers_module.h"
#include "sampling/hyper_dist_module.h"

namespace {
// Assigns a value-initialized T over the old value, so a number becomes 0, a pointer null and a
// class object whatever its default constructor builds. It does not suit a variable whose starting
// value is anything else, such as nstrta, which starts at 1.
template <class T>
void fresh(T& v) {
  v = T{};
}
}  // namespace

void reset_job_state() {
  namespace sm = status_module;
  // Runs before the assignments below, so wherever both set the same variable, the value written
  // here is the one that stays.
  sm::set_defaults();
  sm::filein = " ";
  sm::filout = " ";
  sm::filres.clear();
  sm::filvcm.clear();
  sm::filvcmonlyrealderiv = " ";
  sm::noccas = sm::ngrps = sm::nhist = sm::nicovs = 0;
  sm::nstrta = 1;
  sm::nevents = sm::neventsp = sm::neventsbr = sm::neventslr = 0;
  sm::nmixtures = sm::nstrtaplus = sm::nprimy = 1;
  sm::dattyp = 0;
  sm::dt_string.clear();
  sm::liveeh = sm::closedmodel = sm::lmissdots = sm::icmeans = sm::stdic = sm::timevy = 0;
  sm::detail = {};
  sm::nlogit = sm::ncovs = sm::nlbetas = sm::ncovs_nlbetas = sm::licovs = 0;
  sm::nlink = 4;
  sm::modnam = "{No Model Specified}";
  sm::loglik = sm::sumpen = 0.0;
  sm::titstr.clear();
  sm::ieropt = 0;
  sm::errmsg.clear();
  sm::formt.clear();
  fresh(sm::words);
  fresh(sm::wordss);
  sm::lstwrd = 0;
  sm::string.clear();
  // This is 2 to the power -26, the square root of the double machine epsilon 2^-52, written with
  // enough digits to give exactly that double.
  sm::deltax = 1.4901161193847656e-08;
  sm::centfd = 0;
  sm::phase1 = sm::phase2 = sm::phase3 = 1;
  sm::initflag = 0;
  sm::pentfirst = 1;
  sm::lmcmc = 0;
  sm::vartyp = 4;
  sm::numderivedmcmcpar = 0;
  fresh(sm::dlabel);
  sm::thinchain = 1;
  sm::nspeciesocc = 0;
  sm::ratiothresh = 50.0;
  sm::npargmaxest = 0;
  sm::nests = 0;

  namespace dm = data_module;
  fresh(dm::encounters);
  fresh(dm::timint);
  fresh(dm::u);
  fresh(dm::ul);
  fresh(dm::glabel);
  fresh(dm::ehist);
  fresh(dm::icname);
  fresh(dm::icvrmn);
  fresh(dm::icvrsd);
  // The text is 96 characters long: "10" followed by 94 blanks.
  dm::strata = std::string("10") + std::string(94, ' ');
  // The braced list deduces a single pointer type, so only variables of the same type can share
  // such a loop; one of another type needs its own call of fresh.
  for (auto* a : {&dm::unmarked, &dm::markunid, &dm::markknwn, &dm::nstar, &dm::cstar, &dm::tmarked, &dm::nbarmin,
                  &dm::nstarmin})
    fresh(*a);
  dm::loss_on_caps = 0;
  fresh(dm::areas);
  fresh(dm::nlocations);
  fresh(dm::ninside);
  fresh(dm::nstarstate);
  dm::order = 101;
  fresh(dm::ghqv);
  fresh(dm::ghqw);
  dm::numparmnames = 0;
  fresh(dm::parameterlist);
  fresh(dm::minlen);
  fresh(dm::fixdex);
  fresh(dm::fixval);
  dm::nfixed = 0;
  fresh(dm::fixpar);
  fresh(dm::pim2);
  dm::pim2index2lobd = dm::pim2index2upbd = dm::pim2index3lobd = dm::pim2index3upbd = 1;
  fresh(dm::designicovs);
  dm::nicovsused = 0;
  fresh(dm::bindex);
  fresh(dm::scalefactor);
  fresh(dm::lindex);
  fresh(dm::linkfuncptr);
  dm::nummlogit = 0;
  fresh(dm::icvalues);
  fresh(dm::rlabel);
  fresh(dm::blabel);
  dm::nicvalues = dm::nbetafixed = 0;
  fresh(dm::fixbetadex);
  fresh(dm::fixbetaval);
  fresh(dm::profilevals);
  dm::useobserved = 0;
  dm::chat = 1.0;
  dm::maxprimoccas = 0;
  dm::chprobpointer = nullptr;

  namespace df = design_matrix_funcs_module;
  df::numdmfuncs = df::dmfuncslevel = df::dmfuncsmaxnest = df::numdmicrows = df::dimdmicrows = 0;
  fresh(df::dmfuncstypes);
  fresh(df::dmfuncsargs);
  fresh(df::dmicrows);

  namespace es = estmat_state;
  fresh(es::design);
  fresh(es::designicvarflag);
  es::priorcap = es::word_offset = es::identity = es::column = 0;
  // These three take named constants of optimizers_module, so a change there carries over here.
  // Literals such as the 4000 of ntune have to be kept in step by hand.
  es::method = optimizers_module::method_va09ad;
  es::maxfn = optimizers_module::default_maxfn;
  es::nsig = optimizers_module::default_nsig;
  es::numpar = es::quasi = es::nostanddm = es::essanimals = 0;
  es::noloop = 1;
  es::ninitial = es::nprofile = 0;
  fresh(es::intvals);
  fresh(es::parm);
  fresh(es::beta);
  fresh(es::betast);
  fresh(es::profileflag);
  es::nfree = es::loop_reference = es::npargap = 0;
  es::nobs = es::ncells = es::nmult = 0;
  es::ess = es::f = es::maxg = 0.0;
  for (auto* a : {&es::h, &es::g, &es::betsav, &es::svals, &es::parmse, &es::parmlci, &es::parmuci}) fresh(*a);
  fresh(es::cellpr);
  for (auto* a : {&es::vcmat, &es::umat, &es::vmat, &es::vcrmat}) fresh(*a);
  es::last_fixed_beta = 0;
  fresh(es::estimable);

  namespace hd = hyper_dist_module;
  hd::nmeans = hd::nsigmas = hd::nrhos = hd::nhypdesignpars = hd::nhypdesignrows = hd::nvcsize = 0;
  for (auto* a : {&hd::hypmean, &hd::hypsigma, &hd::hypdesignpar, &hd::hyprho, &hd::nonhypbeta, &hd::hypdesign})
    fresh(*a);
  fresh(hd::hypbeta);
  fresh(hd::vcrho);
  fresh(hd::vcpower);
  hd::xlogs = 0.0;
  hd::ntune = 4000;
  hd::nburn = 1000;
  hd::nmcmc = 10000;
  hd::nseries = 1;
  hd::stepsize = 0.5;
  hd::mcmcsamsiz = false;
  // Blanks fill the name up to filename_length: "MCMC.BIN" takes 8 characters and the padding the
  // rest, so a longer default name needs a larger number subtracted.
  hd::mcmcfilename = std::string("MCMC.BIN") + std::string(hd::filename_length - 8, ' ');
  hd::mcmccsvfilename = std::string(hd::filename_length, ' ');

  namespace pc = profile_conf_interval_module;
  pc::chatuse = 1.0;
  pc::savexlogl = 0.0;
  fresh(pc::beta_se);

  random_values_module::iseed = random_values_module::iset = 0;
  random_values_module::gset = 0.0;
  status_module::penlty = {};
}
