#include "FakeDataFolder.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

FakeDataFolder::FakeDataFolder(const std::string& path) : m_path(path)
{
    if (m_path.empty()) {
        m_path = Poco::TemporaryFile::tempName() + "-fakeserver";
        m_owned = true;
    }
    Poco::File(m_path).createDirectories();
}

FakeDataFolder::~FakeDataFolder()
{
    if (!m_owned)
        return;
    try {
        Poco::File(m_path).remove(true);
    } catch (const Poco::Exception&) {
        // Leaving a temp folder behind is no reason to fail a test run.
    }
}
