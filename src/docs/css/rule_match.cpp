#include "docs/css/rule_match.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "docs/css/css_text.h"
#include "docs/css/media.h"
#include "docs/css/selector_match.h"
#include "hal/platform_host.h"

namespace ovex::userland::web {

namespace {

// Calls `visit` with each word of a class attribute, as written: names
// compare exactly. The buffer is reused, as one thread matches at a time;
// `visit` must not come back here.
template <class Visit>
void for_each_class_word(const std::string& cls, Visit visit) {
    static std::string word;
    size_t i = 0;
    while (i < cls.size()) {
        while (i < cls.size() && css_space(cls[i])) ++i;
        const size_t start = i;
        while (i < cls.size() && !css_space(cls[i])) ++i;
        if (i == start) continue;
        word.assign(cls, start, i - start);
        visit(word);
    }
}

void file_rule(std::vector<uint32_t>& list, uint32_t rule) {
    if (list.empty() || list.back() != rule) list.push_back(rule);
}

// Each list ascends, so merging them in turn keeps the output sorted
// without a full sort per element. The buffer is reused across elements
// (one thread matches at a time).
void merge_into(const std::vector<uint32_t>& list, std::vector<uint32_t>& out) {
    static std::vector<uint32_t> merged;
    if (out.empty()) {
        out.assign(list.begin(), list.end());
        return;
    }
    merged.resize(out.size() + list.size());
    const auto end = std::merge(out.begin(), out.end(), list.begin(), list.end(), merged.begin());
    merged.resize(static_cast<size_t>(end - merged.begin()));
    out.swap(merged);
}

// Calls f with each list of the maps filed under one of the element's
// names: its id, its name (unless by_tag is null), each class.
template <class List, class F>
void for_each_named_list(const std::unordered_map<std::string, List>& by_id,
                         const std::unordered_map<std::string, List>* by_tag,
                         const std::unordered_map<std::string, List>& by_class, const Node& element, F&& f) {
    auto visit = [&](const std::unordered_map<std::string, List>& map, const std::string& key) {
        auto it = map.find(key);
        if (it != map.end() && !it->second.empty()) f(it->second);
    };
    const std::string& id = element.attr_ref("id");
    if (!id.empty()) visit(by_id, id);
    if (by_tag) visit(*by_tag, element.name);
    for_each_class_word(element.attr_ref("class"), [&](const std::string& word) { visit(by_class, word); });
}

void collect_from(const RuleBuckets& b, const Node& element, std::vector<uint32_t>& out) {
    out.assign(b.universal.begin(), b.universal.end());
    for_each_named_list(b.by_id, &b.by_tag, b.by_class, element,
                        [&](const std::vector<uint32_t>& list) { merge_into(list, out); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool has_space(std::string_view s) {
    for (char c : s)
        if (css_space(c)) return true;
    return false;
}

// False when the selector can never match: some compound of it is blocked.
uint32_t atom_of(std::unordered_map<std::string, uint32_t>& atoms, const std::string& name) {
    return atoms.emplace(name, static_cast<uint32_t>(atoms.size() + 1)).first->second;
}

// 0 (no atom, so no key's) for a name no subject uses.
uint32_t find_atom(const std::unordered_map<std::string, uint32_t>& atoms, const std::string& name) {
    auto it = atoms.find(name);
    return it == atoms.end() ? 0 : it->second;
}

// Whether the compound tests anything beyond its type, id, classes and a
// first, last or only place among its siblings (which keys test exactly).
bool tests_more_than_names(const CompoundSelector& c) {
    return !c.attributes.empty() || !c.nth.empty() || c.empty || c.link || !c.langs.empty() || c.root ||
           c.form_state != kFormNone || c.blocked || c.unsupported || c.pseudo_element != kPseudoNone ||
           !c.is_arguments.empty() || !c.not_selectors.empty() || !c.has_arguments.empty() || !c.not_tags.empty() ||
           !c.not_ids.empty() || !c.not_classes.empty();
}

bool make_key(RuleIndex& index, const ComplexSelector& sel, uint32_t rule, uint32_t position, SelectorKey& key) {
    if (sel.empty()) return false;
    for (const CompoundSelector& c : sel)
        if (c.blocked) return false;
    const CompoundSelector& s = sel.back();
    key.rule = rule;
    key.selector = position;
    key.specificity = selector_specificity(sel);
    if (!s.tag.empty()) {
        key.has_tag = 1;
        key.tag_atom = atom_of(index.tag_atoms, s.tag);
    }
    if (!s.id.empty()) {
        key.has_id = 1;
        key.id_atom = atom_of(index.id_atoms, s.id);
    }
    for (const std::string& cls : s.classes) {
        // A name the element's word split could never produce is left to
        // the full test.
        if (key.class_count == 2 || has_space(cls)) break;
        key.class_atoms[key.class_count++] = atom_of(index.class_atoms, cls);
    }
    key.exact = sel.size() == 1 && key.class_count == s.classes.size() && !tests_more_than_names(s) ? 1 : 0;
    for (const AttributeSelector& a : s.attributes) {
        if (key.attribute_count == 2) break;
        key.attribute_hashes[key.attribute_count++] = filter_hash(a.name, kSaltAttribute);
    }
    key.first_child = s.first_child || s.only_child ? 1 : 0;
    key.last_child = s.last_child || s.only_child ? 1 : 0;
    if (sel.size() > 1 && s.combinator == kCombChild) {
        for (uint32_t h : sel[sel.size() - 2].filter_hashes) {
            if (key.parent_count == 4) break;
            key.parent_hashes[key.parent_count++] = h;
        }
    }
    if (sel.size() > 1 && (s.combinator == kCombNext || s.combinator == kCombSubsequent)) {
        key.sibling_combinator = s.combinator;
        for (uint32_t h : sel[sel.size() - 2].filter_hashes) {
            if (key.sibling_count == 4) break;
            key.sibling_hashes[key.sibling_count++] = h;
        }
    }
    // The names the ancestor filter must hold, as the matcher's own filter
    // check walks them: leftwards while the combinators look upwards.
    for (size_t k = sel.size() - 1; k > 0 && key.filter_count < 4; --k) {
        if (sel[k].combinator != kCombDescendant && sel[k].combinator != kCombChild) break;
        for (uint32_t h : sel[k - 1].filter_hashes) {
            if (key.filter_count == 4) break;
            key.filter_hashes[key.filter_count++] = h;
        }
    }
    return true;
}

// The element's names as the index's atoms, found once for all its
// candidates.
struct ElementKeys {
    uint32_t tag = 0;
    uint32_t id = 0;
    bool has_id = false;
    bool has_class = false;
    bool classes_known = true;  // false when more of its words are atoms than fit
    uint32_t class_count = 0;
    uint32_t classes[16] = {};
    bool attributes_known = true;
    uint32_t attribute_count = 0;
    uint32_t attributes[16] = {};
    // Known only for an element with a parent; else the full test decides.
    bool placed = false;
    bool first = false;
    bool last = false;
    // Fetched when a key first asks; null when unknown.
    mutable const SiblingFilter* siblings = nullptr;
    mutable bool siblings_fetched = false;
    mutable AncestorFilter parent_names;  // the parent's own names, made when first asked
    mutable bool parent_known = false;
    const Node* node = nullptr;

    // class_atoms: the atoms of the element's class words, in order, words
    // without an atom left out.
    ElementKeys(const Node& e, uint32_t tag_atom, uint32_t id_atom, bool id_present, bool class_present,
                const std::vector<uint32_t>& class_atoms)
        : tag(tag_atom), id(id_atom), has_id(id_present), has_class(class_present), node(&e) {
        for (uint32_t atom : class_atoms) {
            if (class_count == 16) {
                classes_known = false;
                break;
            }
            classes[class_count++] = atom;
        }
        if (e.attributes.size() > 16) {
            attributes_known = false;
        } else {
            for (const auto& a : e.attributes) attributes[attribute_count++] = filter_hash(a.first, kSaltAttribute);
        }
        if (e.parent && e.kind == kNodeElement && e.pseudo == 0) {
            placed = true;
            const auto& sibs = e.parent->children;
            auto real = [](const std::unique_ptr<Node>& n) { return n->kind == kNodeElement && n->pseudo == 0; };
            for (const auto& n : sibs)
                if (real(n)) {
                    first = n.get() == &e;
                    break;
                }
            for (size_t i = sibs.size(); i-- > 0;)
                if (real(sibs[i])) {
                    last = sibs[i].get() == &e;
                    break;
                }
        }
    }

    bool may_have_class(uint32_t h) const {
        if (!classes_known) return true;
        for (uint32_t i = 0; i < class_count; ++i)
            if (classes[i] == h) return true;
        return false;
    }

    // False only when no earlier sibling (or, for +, the one just before)
    // can have the names.
    bool may_follow(const SelectorKey& k) const {
        if (!siblings_fetched) {
            siblings = sibling_filter(*node);
            siblings_fetched = true;
        }
        if (!siblings) return true;
        if (!siblings->previous) return false;
        const AncestorFilter& names =
            k.sibling_combinator == kCombNext ? siblings->previous_names : siblings->earlier_names;
        for (uint8_t i = 0; i < k.sibling_count; ++i)
            if (!names.has(k.sibling_hashes[i])) return false;
        return true;
    }

    // False only when the parent lacks one of the names.
    bool parent_may_have(const SelectorKey& k) const {
        if (!parent_known) {
            if (node->parent) add_to_filter(parent_names, *node->parent);
            parent_known = true;
        }
        for (uint8_t i = 0; i < k.parent_count; ++i)
            if (!parent_names.has(k.parent_hashes[i])) return false;
        return true;
    }

    bool may_have_attribute(uint32_t h) const {
        if (!attributes_known) return true;
        for (uint32_t i = 0; i < attribute_count; ++i)
            if (attributes[i] == h) return true;
        return false;
    }
};

// False only when the selector cannot match the element.
bool may_match(const SelectorKey& k, const ElementKeys& e, const AncestorFilter* filter) {
    if (k.has_tag && k.tag_atom != e.tag) return false;
    if (k.has_id && (!e.has_id || k.id_atom != e.id)) return false;
    if (k.class_count != 0) {
        if (!e.has_class) return false;
        for (uint8_t i = 0; i < k.class_count; ++i)
            if (!e.may_have_class(k.class_atoms[i])) return false;
    }
    for (uint8_t i = 0; i < k.attribute_count; ++i)
        if (!e.may_have_attribute(k.attribute_hashes[i])) return false;
    if (e.placed && ((k.first_child && !e.first) || (k.last_child && !e.last))) return false;
    if (filter)
        for (uint8_t i = 0; i < k.filter_count; ++i)
            if (!filter->has(k.filter_hashes[i])) return false;
    if (k.parent_count != 0 && !e.parent_may_have(k)) return false;
    return k.sibling_combinator == 0 || e.may_follow(k);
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
    // Read once per styling pass: the environment is not looked up for
    // every element a rule applies to.
    static std::string cached;
    static uint64_t cached_pass = 0;
    const uint64_t pass = style_cache_pass();
    if (pass == 0 || pass != cached_pass) {
        cached = ovex::hal::platform_host().get_env("OVEX_CSS_TRACE");
        cached_pass = pass;
    }
    const std::string& want = cached;
    if (want.empty()) return false;
    return e.attr_ref("class").find(want) != std::string::npos || e.attr_ref("id").find(want) != std::string::npos;
}

struct SubjectScope {
    SubjectScope(const Node& e, const std::optional<AncestorFilter>& filter) { set_match_subject(&e, filter); }
    ~SubjectScope() { clear_match_subject(); }
    SubjectScope(const SubjectScope&) = delete;
    SubjectScope& operator=(const SubjectScope&) = delete;
};

template <class List>
void link_lists(std::unordered_map<std::string, uint32_t>& atoms, std::vector<RuleIndex::NamedLists>& lists,
                const std::unordered_map<std::string, List>& map, const List* RuleIndex::NamedLists::*field) {
    for (const auto& [name, list] : map) {
        const uint32_t atom = atom_of(atoms, name);
        if (lists.size() <= atom) lists.resize(atom + 1);
        lists[atom].*field = &list;
    }
}

// False when a rule of the list has a media condition: its order numbers
// then depend on the width.
bool running_counts(const RuleIndex& index, const std::vector<uint32_t>& list, std::vector<uint32_t>& counts) {
    counts.assign(1, 0);
    for (uint32_t n : list) {
        if (index.records[n].has_media) return false;
        counts.push_back(counts.back() + index.records[n].declaration_count);
    }
    return true;
}

void link_named_lists(RuleIndex& index) {
    using L = RuleIndex::NamedLists;
    index.universal_counted = running_counts(index, index.plain.universal, index.universal_counts) ? 1 : 0;
    for (const auto& [tag, list] : index.universal_and_tag)
        if (!running_counts(index, list, index.merged_counts[tag])) index.merged_counts.erase(tag);
    link_lists(index.tag_atoms, index.tag_lists, index.merged_counts, &L::counts);
    link_lists(index.tag_atoms, index.tag_lists, index.plain.by_tag, &L::rules);
    link_lists(index.tag_atoms, index.tag_lists, index.universal_and_tag, &L::rules);
    for (const auto& [tag, list] : index.universal_and_tag) index.tag_lists[index.tag_atoms.at(tag)].merged = 1;
    link_lists(index.tag_atoms, index.tag_lists, index.plain_keys.by_tag, &L::keys);
    link_lists(index.id_atoms, index.id_lists, index.plain.by_id, &L::rules);
    link_lists(index.id_atoms, index.id_lists, index.plain_keys.by_id, &L::keys);
    link_lists(index.class_atoms, index.class_lists, index.plain.by_class, &L::rules);
    link_lists(index.class_atoms, index.class_lists, index.plain_keys.by_class, &L::keys);
    index.tag_lists.resize(index.tag_atoms.size() + 1);
    index.id_lists.resize(index.id_atoms.size() + 1);
    index.class_lists.resize(index.class_atoms.size() + 1);
}

}  // namespace

RuleIndex build_rule_index(const Stylesheet& sheet) {
    RuleIndex index;
    index.records.resize(sheet.rules.size());
    for (size_t r = 0; r < sheet.rules.size(); ++r) {
        const StyleRule& rule = sheet.rules[r];
        const auto n = static_cast<uint32_t>(r);
        index.records[r].declaration_count = static_cast<uint32_t>(rule.declarations.size());
        index.records[r].has_media = rule.media.empty() ? 0 : 1;
        for (size_t i = 0; i < rule.selectors.size(); ++i) {
            const ComplexSelector& sel = rule.selectors[i];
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
            SelectorKey key;
            const bool keyed = group == &index.plain && make_key(index, sel, n, static_cast<uint32_t>(i), key);
            KeyBuckets& keys = index.plain_keys;
            if (!s.id.empty()) {
                file_rule(group->by_id[s.id], n);
                if (keyed) keys.by_id[s.id].push_back(key);
            } else if (!s.classes.empty()) {
                file_rule(group->by_class[s.classes.front()], n);
                if (keyed) keys.by_class[s.classes.front()].push_back(key);
            } else if (!s.tag.empty()) {
                file_rule(group->by_tag[s.tag], n);
                if (keyed) keys.by_tag[s.tag].push_back(key);
            } else {
                file_rule(group->universal, n);
                if (!keyed) {
                } else if (!s.attributes.empty()) {
                    keys.universal_by_attribute[s.attributes.front().name].push_back(key);
                } else if (key.first_child) {
                    keys.universal_first_child.push_back(key);
                } else if (key.last_child) {
                    keys.universal_last_child.push_back(key);
                } else {
                    keys.universal.push_back(key);
                }
            }
        }
    }
    // About 8 MB of merged lists at most.
    size_t budget = size_t{1} << 21;
    for (const auto& [tag, list] : index.plain.by_tag) {
        const size_t size = index.plain.universal.size() + list.size();
        if (size > budget) continue;
        budget -= size;
        std::vector<uint32_t>& merged = index.universal_and_tag[tag];
        merged.resize(size);
        const auto end = std::merge(index.plain.universal.begin(), index.plain.universal.end(), list.begin(),
                                    list.end(), merged.begin());
        merged.erase(std::unique(merged.begin(), end), merged.end());
    }
    link_named_lists(index);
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
    // Reused across calls: one thread matches at a time, and matching
    // never calls back into here.
    static std::vector<uint32_t> merged;  // when the type's list was not merged ahead
    static std::vector<uint32_t> named;   // the id's and classes' candidates
    // The best specificity found for each rule in this call: entries whose
    // stamp is not this call's generation are stale.
    static std::vector<uint32_t> stamps;
    static std::vector<int32_t> best;
    static uint32_t generation = 0;
    static std::vector<uint32_t> class_atoms;  // of the element's words, in order
    static std::vector<uint32_t> applying;     // rules with a matching selector
    static std::vector<uint32_t> named_counts;
    const RuleIndex& index = sheet.rule_index();
    // Each of the element's names is looked up once, for its atom and all
    // the lists filed under it.
    const uint32_t tag_atom = find_atom(index.tag_atoms, element.name);
    const std::string& id_text = element.attr_ref("id");
    const uint32_t id_atom = id_text.empty() ? 0 : find_atom(index.id_atoms, id_text);
    const std::string& cls = element.attr_ref("class");
    class_atoms.clear();
    for_each_class_word(cls, [&](const std::string& word) {
        if (const uint32_t atom = find_atom(index.class_atoms, word)) class_atoms.push_back(atom);
    });
    const RuleIndex::NamedLists& tag_lists = index.tag_lists[tag_atom];
    const RuleIndex::NamedLists& id_lists = index.id_lists[id_atom];
    const std::vector<uint32_t>* base = &index.plain.universal;
    const std::vector<uint32_t>* base_counts = index.universal_counted ? &index.universal_counts : nullptr;
    if (tag_lists.rules && tag_lists.merged) {
        base = tag_lists.rules;
        base_counts = tag_lists.counts;
    } else if (tag_lists.rules) {
        base_counts = nullptr;
        merged = index.plain.universal;
        merge_into(*tag_lists.rules, merged);
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        base = &merged;
    }
    named.clear();
    if (id_lists.rules) named.insert(named.end(), id_lists.rules->begin(), id_lists.rules->end());
    for (uint32_t atom : class_atoms)
        if (const std::vector<uint32_t>* list = index.class_lists[atom].rules)
            named.insert(named.end(), list->begin(), list->end());
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    if (base->empty() && named.empty()) return;
    const std::optional<AncestorFilter> filter = ancestor_filter(element);
    const AncestorFilter* quick_filter = filter ? &*filter : nullptr;
    const ElementKeys keys(element, tag_atom, id_atom, !id_text.empty(), !cls.empty(), class_atoms);
    SubjectScope scope(element, filter);

    if (stamps.size() < index.records.size()) {
        stamps.resize(index.records.size(), 0);
        best.resize(index.records.size(), -1);
    }
    if (++generation == 0) {
        std::fill(stamps.begin(), stamps.end(), 0);
        generation = 1;
    }
    // Sized for every rule once: each applies at most once per element.
    if (applying.size() < index.records.size()) applying.resize(index.records.size());
    size_t applied = 0;
    auto hit = [&](uint32_t rule, int32_t specificity) {
        if (stamps[rule] != generation) {
            stamps[rule] = generation;
            best[rule] = specificity;
            applying[applied++] = rule;
        } else {
            best[rule] = std::max(best[rule], specificity);
        }
    };
    // Every selector that can match sits in one of the lists the element
    // fetches, so testing those lists finds every rule that applies.
    auto scan = [&](const std::vector<SelectorKey>& list) {
        for (const SelectorKey& k : list) {
            if (!may_match(k, keys, quick_filter)) continue;
            if (index.records[k.rule].has_media && !media_holds(sheet.rules[k.rule], width)) continue;
            // Names alone decide an exact key, for a placed element (a
            // detached one matches only :root claims) whose words are all
            // known.
            if ((k.exact && keys.placed && keys.classes_known) ||
                match_complex(element, sheet.rules[k.rule].selectors[k.selector]))
                hit(k.rule, k.specificity);
        }
    };
    const KeyBuckets& b = index.plain_keys;
    scan(b.universal);
    if (!b.universal_by_attribute.empty()) {
        for (size_t a = 0; a < element.attributes.size(); ++a) {
            const std::string& name = element.attributes[a].first;
            bool repeated = false;  // a name given twice is one attribute
            for (size_t k = 0; k < a && !repeated; ++k) repeated = element.attributes[k].first == name;
            if (repeated) continue;
            if (auto it = b.universal_by_attribute.find(name); it != b.universal_by_attribute.end()) scan(it->second);
        }
    }
    if (!keys.placed || keys.first) scan(b.universal_first_child);
    if (!keys.placed || keys.last) scan(b.universal_last_child);
    if (id_lists.keys) scan(*id_lists.keys);
    if (tag_lists.keys) scan(*tag_lists.keys);
    for (uint32_t atom : class_atoms)
        if (const std::vector<SelectorKey>* list = index.class_lists[atom].keys) scan(*list);

    // Order numbers run over every candidate whose media holds, matched or
    // not; a rule counts once, at its highest matching specificity.
    int trace = -1;  // read once the first rule applies
    auto emit = [&](const StyleRule& rule, int specificity, int32_t at) {
        if (trace < 0) trace = trace_wanted(element) ? 1 : 0;
        if (trace) write_trace(element, rule, specificity);
        for (const Declaration& d : rule.declarations) out.push_back({&d, origin, specificity, at++});
    };
    if (base_counts) {
        // The base list's running counts hold; the named candidates not in
        // it (few) get theirs here. A rule's first order number is then the
        // count of the candidates before it in both lists.
        named_counts.assign(1, 0);
        size_t kept = 0;
        for (uint32_t n : named) {
            if (std::binary_search(base->begin(), base->end(), n)) continue;
            const RuleRecord& record = index.records[n];
            if (record.has_media && !media_holds(sheet.rules[n], width)) continue;
            named[kept++] = n;
            named_counts.push_back(named_counts.back() + record.declaration_count);
        }
        named.resize(kept);
        std::sort(applying.begin(), applying.begin() + static_cast<std::ptrdiff_t>(applied));
        const int32_t start = order;
        trace = applied != 0 && trace_wanted(element) ? 1 : 0;
        size_t total = 0;
        for (size_t a = 0; a < applied; ++a) total += index.records[applying[a]].declaration_count;
        size_t at = out.size();
        out.resize(at + total);
        // Both lists ascend, as the applying rules do: one forward pass.
        size_t in_base = 0, in_named = 0;
        const uint32_t* b = base->data();
        const size_t base_size = base->size();
        for (size_t a = 0; a < applied; ++a) {
            const uint32_t n = applying[a];
            while (in_base < base_size && b[in_base] < n) ++in_base;
            while (in_named < named.size() && named[in_named] < n) ++in_named;
            const StyleRule& rule = sheet.rules[n];
            const int32_t specificity = best[n];
            if (trace) write_trace(element, rule, specificity);
            int32_t number = start + static_cast<int32_t>((*base_counts)[in_base] + named_counts[in_named]);
            for (const Declaration& d : rule.declarations) out[at++] = {&d, origin, specificity, number++};
        }
        order = start + static_cast<int32_t>(base_counts->back() + named_counts.back());
        return;
    }
    // The candidates are the union of the two ascending lists.
    size_t i = 0, j = 0;
    while (i < base->size() || j < named.size()) {
        uint32_t n;
        if (j == named.size() || (i < base->size() && (*base)[i] <= named[j])) {
            n = (*base)[i++];
            if (j < named.size() && named[j] == n) ++j;
        } else {
            n = named[j++];
        }
        const RuleRecord& record = index.records[n];
        if (record.has_media && !media_holds(sheet.rules[n], width)) continue;
        const int specificity = stamps[n] == generation ? best[n] : -1;
        if (specificity < 0) {
            order += static_cast<int32_t>(record.declaration_count);
            continue;
        }
        emit(sheet.rules[n], specificity, order);
        order += static_cast<int32_t>(sheet.rules[n].declarations.size());
    }
}

void match_pseudo_rules(const Node& element, Stylesheet& sheet, int32_t origin, int which, int32_t width,
                        int32_t& order, bool& matched, std::vector<MatchedDecl>& out) {
    std::vector<uint32_t> candidates;
    collect_pseudo_candidates(sheet, element, which, candidates);
    if (candidates.empty()) return;
    const PseudoElement wanted = which == 0 ? kPseudoBefore : kPseudoAfter;
    SubjectScope scope(element, ancestor_filter(element));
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
