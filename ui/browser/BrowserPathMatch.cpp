/*
 * Splits server paths into their non-empty "/" separated components and compares those lists, so
 * equality and ancestry ignore doubled or trailing separators.
 */
#include "BrowserPathMatch.h"

#include <algorithm>

namespace Ombrix::Sync {

std::vector<std::string> BrowserPathMatch::components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test uses <= so that the text after the last "/" is read too; start then passes the end
    // and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Empty pieces are dropped, so "/a//b/" gives {"a", "b"}, as does "a/b".
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool BrowserPathMatch::samePath(const std::string& a, const std::string& b)
{
    return components(a) == components(b);
}

bool BrowserPathMatch::leadsTo(const std::string& folder, const std::string& target)
{
    const auto head = components(folder);
    const auto whole = components(target);
    // The strict size test means a path never leads to itself; an empty folder has no components
    // and so leads to any target that has at least one.
    return head.size() < whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

} // namespace Ombrix::Sync
