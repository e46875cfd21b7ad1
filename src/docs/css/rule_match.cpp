#include "docs/css/rule_match.h"

#include <algorithm>
#include <cstdio>

#include "docs/css/css_text.h"
#include "docs/css/media.h"
#include "docs/css/selector_match.h"
#include "hal/host.h"

namespace ovex::userland::web {

namespace {

void file_rule(std::vector<uint32_t>& list, uint32_t rule) {
    if (list.empty() || list.back() != rule) list.push_back(rule);
}

// Each list ascends, so merging them in turn keeps the output sorted
// without a full sort per element.
void merge_list(const std::unordered_map<std::string, std::vector<uint32_t>>& map, const std::string& key,
                std::vector<uint32_t>& out) {
    auto it = map.find(key);
    if (it == map.end()) return;
    const size_t mid = out.size();
    out.insert(out.end(), it->second.begin(), it->second.end());
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(mid), out.end());
}

void collect_from(const RuleBuckets& b, const Node& element, std::vector<uint32_t>& out) {
    out = b.universal;
    const std::string& id = element.attr_ref("id");
    if (!id.empty()) merge_list(b.by_id, css_lower(id), out);
    merge_list(b.by_tag, element.name, out);
    const std::string& cls = element.attr_ref("class");
    std::string word;
    size_t i = 0;
    while (i < cls.size()) {
        while (i < cls.size() && css_space(cls[i])) ++i;
        const size_t start = i;
        while (i < cls.size() && !css_space(cls[i])) ++i;
        if (i == start) continue;
        word.assign(cls, start, i - start);
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        merge_list(b.by_class, word, out);
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool media_holds(StyleRule& rule, int32_t width) {
    if (rule.media_width != width) {
        rule.media_ok = rule.media.empty() || media_matches(rule.media, width) ? 1 : 0;
        rule.media_width = width;
    }
    return rule.media_ok != 0;
}

void write_trace(const Node& e, const StyleRule& rule, int specificity) {
    std::string line = "[css] <" + e.name + " class=\"" + e.attr_ref("class") + "\"> matched {" + rule.media +
                       "} " + rule.selector_text + " spec=" + std::to_string(specificity) + ":";
    for (const Declaration& d : rule.declarations) line += " " + d.name + "=" + d.value + ";";
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool trace_wanted(const Node& e) {
    const std::string want = ovex::hal::platform_host().get_env("OVEX_CSS_TRACE");
    if (want.empty()) return false;
    return e.attr_ref("class").find(want) != std::string::npos || e.attr_ref("id").find(want) != std::string::npos;
}

struct SubjectScope {
    explicit SubjectScope(const Node& e) { set_match_subject(&e, ancestor_filter(e)); }
    ~SubjectScope() { clear_match_subject(); }
    SubjectScope(const SubjectScope&) = delete;
    SubjectScope& operator=(const SubjectScope&) = delete;
};

}  // namespace

RuleIndex build_rule_index(const Stylesheet& sheet) {
    RuleIndex index;
    for (size_t r = 0; r < sheet.rules.size(); ++r) {
        for (const ComplexSelector& sel : sheet.rules[r].selectors) {
            if (sel.empty()) continue;
            const CompoundSelector& s = sel.back();
            RuleBuckets* group = &index.plain;
            if (s.pseudo_element == kPseudoBefore) {
                group = &index.before;
            } else if (s.pseudo_element == kPseudoAfter) {
                group = &index.after;
            } else if (s.blocked) {
                continue;
            }
            const auto n = static_cast<uint32_t>(r);
            if (!s.id.empty()) {
                file_rule(group->by_id[s.id], n);
            } else if (!s.classes.empty()) {
                file_rule(group->by_class[s.classes.front()], n);
            } else if (!s.tag.empty()) {
                file_rule(group->by_tag[s.tag], n);
            } else {
                file_rule(group->universal, n);
            }
        }
    }
    return index;
}

const RuleIndex& Stylesheet::rule_index() {
    if (!index || indexed_rule_count != rules.size()) {
        index = std::make_shared<RuleIndex>(build_rule_index(*this));
        indexed_rule_count = rules.size();
    }
    return *index;
}

void collect_candidates(Stylesheet& sheet, const Node& element, std::vector<uint32_t>& out) {
    collect_from(sheet.rule_index().plain, element, out);
}

void collect_pseudo_candidates(Stylesheet& sheet, const Node& element, int which, std::vector<uint32_t>& out) {
    const RuleIndex& index = sheet.rule_index();
    collect_from(which == 0 ? index.before : index.after, element, out);
}

void match_rules(const Node& element, Stylesheet& sheet, int32_t origin, int32_t width, int32_t& order,
                 std::vector<MatchedDecl>& out) {
    std::vector<uint32_t> candidates;
    collect_candidates(sheet, element, candidates);
    SubjectScope scope(element);
    int trace = -1;  // read once the first rule applies
    for (uint32_t n : candidates) {
        StyleRule& rule = sheet.rules[n];
        if (!media_holds(rule, width)) continue;
        int specificity = -1;
        for (const ComplexSelector& sel : rule.selectors)
            if (match_complex(element, sel)) specificity = std::max(specificity, selector_specificity(sel));
        if (specificity < 0) {
            order += static_cast<int32_t>(rule.declarations.size());
            continue;
        }
        if (trace < 0) trace = trace_wanted(element) ? 1 : 0;
        if (trace) write_trace(element, rule, specificity);
        for (const Declaration& d : rule.declarations) out.push_back({&d, origin, specificity, order++});
    }
}

void match_pseudo_rules(const Node& element, Stylesheet& sheet, int32_t origin, int which, int32_t width,
                        int32_t& order, bool& matched, std::vector<MatchedDecl>& out) {
    std::vector<uint32_t> candidates;
    collect_pseudo_candidates(sheet, element, which, candidates);
    if (candidates.empty()) return;
    const PseudoElement wanted = which == 0 ? kPseudoBefore : kPseudoAfter;
    SubjectScope scope(element);
    for (uint32_t n : candidates) {
        StyleRule& rule = sheet.rules[n];
        if (!media_holds(rule, width)) continue;
        for (const ComplexSelector& sel : rule.selectors) {
            if (sel.empty() || sel.back().pseudo_element != wanted || sel.back().unsupported) continue;
            ComplexSelector plain = sel;
            plain.back().blocked = 0;
            plain.back().pseudo_element = kPseudoNone;
            if (!match_complex(element, plain)) continue;
            matched = true;
            const int specificity = selector_specificity(sel);
            for (const Declaration& d : rule.declarations) out.push_back({&d, origin, specificity, order++});
        }
    }
}

}  // namespace ovex::userland::web
