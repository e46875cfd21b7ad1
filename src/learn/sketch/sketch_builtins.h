// The sketch and learner builtins, registered in one table.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

// A forward declaration is enough, since Vm appears below only by reference.
class Vm;

void register_sketch_builtins(Vm& vm);

// Pastes the name after bi_, so tm_new declares bi_tm_new, the symbol its table row points to. All
// share one signature because the rows hold them in one function column. In the tm_ bodies a
// failure fills err and returns nil, but tm_fit returns nil on success too, so err is what tells
// the two apart.
#define VELTH_SKETCH_BUILTIN(name) Value bi_##name(Vm& vm, std::vector<Value>& args, std::string& err);
// A name listed here needs a body and a row in register_sketch_builtins; the macro is undefined
// after the list to keep it from leaking into includers.
VELTH_SKETCH_BUILTIN(sat_solve)
VELTH_SKETCH_BUILTIN(ppm_new)
VELTH_SKETCH_BUILTIN(ppm_prune)
VELTH_SKETCH_BUILTIN(ppm_add)
VELTH_SKETCH_BUILTIN(ppm_add_many)
VELTH_SKETCH_BUILTIN(ppm_probs)
VELTH_SKETCH_BUILTIN(ppm_top)
VELTH_SKETCH_BUILTIN(ppm_size)
VELTH_SKETCH_BUILTIN(ppm_save)
VELTH_SKETCH_BUILTIN(ppm_load)
VELTH_SKETCH_BUILTIN(bloom_new)
VELTH_SKETCH_BUILTIN(bloom_add)
VELTH_SKETCH_BUILTIN(bloom_has)
VELTH_SKETCH_BUILTIN(cms_new)
VELTH_SKETCH_BUILTIN(cms_add)
VELTH_SKETCH_BUILTIN(cms_count)
VELTH_SKETCH_BUILTIN(hdc_random)
VELTH_SKETCH_BUILTIN(hdc_bind)
VELTH_SKETCH_BUILTIN(hdc_bundle)
VELTH_SKETCH_BUILTIN(hdc_permute)
VELTH_SKETCH_BUILTIN(hdc_similarity)
VELTH_SKETCH_BUILTIN(fwht)
VELTH_SKETCH_BUILTIN(hrr_bind)
VELTH_SKETCH_BUILTIN(hrr_unbind)
VELTH_SKETCH_BUILTIN(tm_new)
VELTH_SKETCH_BUILTIN(tm_fit)
VELTH_SKETCH_BUILTIN(tm_scores)
VELTH_SKETCH_BUILTIN(tm_predict)
VELTH_SKETCH_BUILTIN(wisard_new)
VELTH_SKETCH_BUILTIN(wisard_fit)
VELTH_SKETCH_BUILTIN(wisard_scores)
VELTH_SKETCH_BUILTIN(art_new)
VELTH_SKETCH_BUILTIN(art_learn)
VELTH_SKETCH_BUILTIN(art_match)
VELTH_SKETCH_BUILTIN(art_size)
VELTH_SKETCH_BUILTIN(index_topk)
VELTH_SKETCH_BUILTIN(index_pack)
VELTH_SKETCH_BUILTIN(index_unpack)
VELTH_SKETCH_BUILTIN(tm_save)
VELTH_SKETCH_BUILTIN(tm_load)
VELTH_SKETCH_BUILTIN(wisard_save)
VELTH_SKETCH_BUILTIN(wisard_load)
VELTH_SKETCH_BUILTIN(art_save)
VELTH_SKETCH_BUILTIN(art_load)
#undef VELTH_SKETCH_BUILTIN

}  // namespace ovex::userland::velth
