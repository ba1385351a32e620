#pragma once

#include <DirectoryLister.h>

#include <Poco/Exception.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace EngineTest {

// Lists like the real file system, except for the folders it is told to fail on.
class FailingLister : public Ombrix::Sync::DirectoryLister {
public:
    std::set<std::string> failAtOnce; // cannot be opened
    std::set<std::string> failMidway; // breaks off after the first name

    void list(const std::string& path, std::vector<std::string>& names) override
    {
        if (failAtOnce.count(path))
            throw Poco::FileAccessDeniedException(path);
        DirectoryLister::system()->list(path, names);
        if (failMidway.count(path)) {
            names.resize(std::min<std::size_t>(names.size(), 1));
            throw Poco::IOException("listing broke off: " + path);
        }
    }
};

} // namespace EngineTest
