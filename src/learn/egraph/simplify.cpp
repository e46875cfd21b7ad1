/*
 * Reads the text into a term, types it, grows an e-graph from it under the rewrite rules and
 * extracts a replacement term. Each stage can end the run early, and the result then still holds
 * the original text, with the cause in note. An extracted term is accepted only after its free
 * names and its type are compared with the input's, and it replaces the source only when it has
 * strictly fewer nodes.
 */
#include "learn/egraph/simplify.h"

#include "learn/egraph/rules.h"

namespace ovex::userland::velth {

namespace {

const char* const refused = "not simplified: ";

}  // namespace

SimplifyResult simplify_expression(std::string_view source, int64_t max_nodes) {
    SimplifyResult res;
    res.source.assign(source);
    if (source.size() > max_simplify_bytes) {
        res.note = "not simplified: longer than 4000 bytes";
        return res;
    }
    ReadResult read = read_expression(source);
    if (!read.term) {
        res.note = refused + read.message;
        return res;
    }
    const TermPtr& input = read.term;
    TypeContext in_ctx;
    ExprType in_type = type_of_term(*input, in_ctx);
    if (in_type == ExprType::Invalid) {
        res.note = refused + in_ctx.message;
        return res;
    }
    res.before_size = res.after_size = term_size(*input);
    NameSet input_free = free_names(*input);
    NameSet avoid;
    // Unlike input_free, avoid also holds fn parameters: for map(xs, fn (a) { return a + k }) it
    // is {a, k, xs}, while input_free is {k, xs}.
    all_names(*input, avoid);

    EGraph g;
    int32_t root = g.add_term(*input);
    g.rebuild();
    SaturateResult sat = saturate(g, max_nodes, avoid);
    res.iterations = sat.iterations;
    res.saturated = sat.saturated;
    if (sat.conflict) {
        res.note = "not simplified: two different constants were found equal (a wrong rule)";
        return res;
    }
    g.compute_costs();
    TermPtr result = g.extract(root);
    if (!result) {
        res.note = "not simplified: no term extracted (a bug)";
        return res;
    }
    // Rewrites must never invent a free name: it would change what the
    // expression reads.
    for (const auto& n : free_names(*result))
        if (!input_free.count(n)) {
            res.note = "not simplified: the result uses a name the input did not (" + n + ")";
            return res;
        }
    TypeContext again_in, again_out;
    if (type_of_term(*result, again_out) != type_of_term(*input, again_in)) {
        res.note = "not simplified: the result types differently (a bug)";
        return res;
    }
    res.after_size = term_size(*result);
    // Sizes count term nodes, not characters: x + 0 counts 3 and x counts 1. On a tie the text
    // stays exactly as typed, spacing included.
    if (res.after_size < res.before_size) {
        res.source = print_term(*result, 0);
    } else {
        res.note = "nothing shorter found";
    }
    return res;
}

}  // namespace ovex::userland::velth
