#pragma once

#include <string>

// The folder where a fake server keeps large file contents. Without a given path it makes a fresh
// folder under the system's temp folder and removes it, with everything in it, when it goes.
class FakeDataFolder {
public:
    explicit FakeDataFolder(const std::string& path = std::string());
    ~FakeDataFolder();
    FakeDataFolder(const FakeDataFolder&) = delete;
    FakeDataFolder& operator=(const FakeDataFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_owned = false;
};
