// The index of builtins in docs/builtins.md, made from the registrars the
// tool and a packed program run, so that it cannot drift from them, with
// the one-line summaries of docs/builtins/*.txt beside each name.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velth_guide {

// The file in docs/builtins/ that holds a family's summaries: the family's
// name with its spaces turned into hyphens, and ".txt".
std::string summary_file_name(const std::string& family);

// The summaries of the builtins in a folder of summary files: lines of a
// name, a TAB and one line of Markdown; lines starting with '#' and empty
// lines are not read. Every builtin of family_of needs exactly one line, in
// its family's file; each problem found names the builtins and lines at
// fault.
struct Summaries {
    std::map<std::string, std::string> of;
    std::vector<std::string> problems;
};
Summaries read_summaries(const std::filesystem::path& dir, const std::map<std::string, std::string>& family_of);

// The whole text of docs/builtins.md. Fails (returns false, with the reason)
// when a registered builtin has no family here or a family here is no longer
// part of what a program gets. Summaries that are missing, stray or in the
// wrong file do not stop the text (their cells stay empty); they land in
// summary_problems.
bool builtins_index(std::string& text, std::string& error, std::vector<std::string>& summary_problems);

}  // namespace velth_guide
