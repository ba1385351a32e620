#include "FakeBlobFile.h"

#include <cstdio>
#include <utility>

FakeBlobFile::FakeBlobFile(std::string path) : m_path(std::move(path)) {}

FakeBlobFile::~FakeBlobFile()
{
    // The data folder may already be gone with the server; nothing to do then.
    std::remove(m_path.c_str());
}
