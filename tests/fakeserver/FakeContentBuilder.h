#pragma once

#include "FakeContent.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

// Collects the bytes of a content as they arrive (an upload's part, a chunked upload). Up to the
// memory limit they stay in memory; past it everything moves to a new file in the spill folder, so
// a large upload never sits in the server's memory. Without a spill folder all stays in memory.
class FakeContentBuilder {
public:
    static constexpr std::size_t DEFAULT_MEMORY_LIMIT = 16u << 20;

    explicit FakeContentBuilder(std::string spillFolder, std::size_t memoryLimit = DEFAULT_MEMORY_LIMIT);
    FakeContentBuilder(const FakeContentBuilder&) = delete;
    FakeContentBuilder& operator=(const FakeContentBuilder&) = delete;

    // False when the spill file cannot be written (the builder is then unusable).
    bool append(const char* data, std::size_t size);
    bool append(const FakeContent& content);
    std::int64_t size() const { return m_size; }
    bool failed() const { return m_failed; }

    // The content collected so far; the builder starts over empty.
    FakeContent finish();

private:
    bool spill();

    std::string m_folder;
    std::size_t m_limit;
    std::string m_memory;
    std::shared_ptr<FakeBlobFile> m_file;
    std::ofstream m_out;
    std::int64_t m_size = 0;
    bool m_failed = false;
};
