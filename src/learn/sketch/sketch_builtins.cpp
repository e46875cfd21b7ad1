/*
 * Binds each script-visible name to the C++ function that carries it out, and hands the whole
 * table to the Vm in one call. The functions are declared by the macro list in the matching
 * header, while their bodies sit with the models they work on, such as the tm_ group in
 * tsetlin.cpp. Nothing is computed here, so adding a builtin means a declaration, a body and a
 * row.
 */
#include "learn/sketch/sketch_builtins.h"

#include <iterator>

#include "core/lang/builtin_args.h"

namespace ovex::userland::velth {

void register_sketch_builtins(Vm& vm) {
    // The two numbers are the fewest and the most arguments. Bodies lean on the first: bi_tm_new
    // reads args[0] to args[4] with no size test, so its minimum has to stay 5, and it looks for a
    // seed only when args.size() > 5.
    static const BuiltinRow rows[] = {
        {"sat_solve", 1, 2, bi_sat_solve},
        {"ppm_new", 1, 2, bi_ppm_new},
        {"ppm_prune", 2, 3, bi_ppm_prune},
        {"ppm_add", 2, 2, bi_ppm_add},
        {"ppm_add_many", 2, 2, bi_ppm_add_many},
        {"ppm_probs", 3, 3, bi_ppm_probs},
        {"ppm_top", 3, 3, bi_ppm_top},
        {"ppm_size", 1, 1, bi_ppm_size},
        {"ppm_save", 1, 1, bi_ppm_save},
        {"ppm_load", 1, 1, bi_ppm_load},
        {"bloom_new", 2, 2, bi_bloom_new},
        {"bloom_add", 2, 2, bi_bloom_add},
        {"bloom_has", 2, 2, bi_bloom_has},
        {"cms_new", 2, 2, bi_cms_new},
        {"cms_add", 2, 3, bi_cms_add},
        {"cms_count", 2, 2, bi_cms_count},
        {"hdc_random", 2, 2, bi_hdc_random},
        {"hdc_bind", 2, 2, bi_hdc_bind},
        {"hdc_bundle", 1, 1, bi_hdc_bundle},
        {"hdc_permute", 2, 2, bi_hdc_permute},
        {"hdc_similarity", 2, 2, bi_hdc_similarity},
        {"fwht", 1, 1, bi_fwht},
        {"hrr_bind", 2, 2, bi_hrr_bind},
        {"hrr_unbind", 2, 2, bi_hrr_unbind},
        {"tm_new", 5, 6, bi_tm_new},
        {"tm_fit", 3, 4, bi_tm_fit},
        {"tm_scores", 2, 2, bi_tm_scores},
        {"tm_predict", 2, 2, bi_tm_predict},
        {"wisard_new", 3, 4, bi_wisard_new},
        {"wisard_fit", 3, 3, bi_wisard_fit},
        {"wisard_scores", 2, 2, bi_wisard_scores},
        {"art_new", 2, 4, bi_art_new},
        {"art_learn", 2, 2, bi_art_learn},
        {"art_match", 2, 2, bi_art_match},
        {"art_size", 1, 1, bi_art_size},
        {"index_topk", 3, 3, bi_index_topk},
        {"index_pack", 1, 1, bi_index_pack},
        {"index_unpack", 1, 1, bi_index_unpack},
        {"tm_save", 1, 1, bi_tm_save},
        {"tm_load", 1, 1, bi_tm_load},
        {"wisard_save", 1, 1, bi_wisard_save},
        {"wisard_load", 1, 1, bi_wisard_load},
        {"art_save", 1, 1, bi_art_save},
        {"art_load", 1, 1, bi_art_load},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
