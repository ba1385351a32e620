#pragma once

#include <string>

// A file of the fake server's data folder that holds the bytes of one large content. It belongs to
// this object: the file is removed when the object goes.
class FakeBlobFile {
public:
    explicit FakeBlobFile(std::string path);
    ~FakeBlobFile();
    FakeBlobFile(const FakeBlobFile&) = delete;
    FakeBlobFile& operator=(const FakeBlobFile&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
