// The lines of tests/ui/web/framing_rows.py's `rows` that are not a whole
// 400 answer followed by the server's close: empty when every request was
// refused so. A run that stopped early leaves one line saying so.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace velth_test {

inline std::vector<std::string> framing_rows_not_refused(const std::string& out) {
    std::vector<std::string> wrong;
    std::istringstream lines(out);
    bool done = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string want = ": HTTP/1.1 400 Bad Request, closed True";
        if (line == "done") done = true;
        else if (line.size() < want.size() || line.compare(line.size() - want.size(), want.size(), want) != 0)
            wrong.push_back(line);
    }
    if (!done) wrong.push_back("(the rows did not run to their end)");
    return wrong;
}

}  // namespace velth_test
