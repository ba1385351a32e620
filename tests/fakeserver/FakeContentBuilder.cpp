/*
 * Gathers bytes in a string until an append would pass the limit, then moves them into a new temp
 * file in the spill folder and writes every later byte there. finish wraps whichever store holds
 * the bytes into a FakeContent and resets the builder for reuse.
 */
#include "FakeContentBuilder.h"

#include <Poco/TemporaryFile.h>

#include <utility>

FakeContentBuilder::FakeContentBuilder(std::string spillFolder, std::size_t memoryLimit)
    : m_folder(std::move(spillFolder)), m_limit(memoryLimit)
{
}

bool FakeContentBuilder::spill()
{
    m_file = std::make_shared<FakeBlobFile>(Poco::TemporaryFile::tempName(m_folder));
    m_out.open(m_file->path(), std::ios::binary | std::ios::trunc);
    m_out.write(m_memory.data(), static_cast<std::streamsize>(m_memory.size()));
    // Swapping with an empty string frees the capacity, which clear would keep.
    std::string().swap(m_memory);
    return static_cast<bool>(m_out);
}

bool FakeContentBuilder::append(const char* data, std::size_t size)
{
    // Once failed, every append refuses until finish clears the flag.
    if (m_failed)
        return false;
    // Spills at most once: with limit 16 and 10 bytes held, appending 7 spills the 10, and the 7
    // then go to the file.
    if (!m_file && !m_folder.empty() && m_memory.size() + size > m_limit && !spill()) {
        m_failed = true;
        return false;
    }
    if (m_file) {
        m_out.write(data, static_cast<std::streamsize>(size));
        if (!m_out) {
            m_failed = true;
            return false;
        }
    } else {
        m_memory.append(data, size);
    }
    m_size += static_cast<std::int64_t>(size);
    return true;
}

bool FakeContentBuilder::append(const FakeContent& content)
{
    return content.read(0, content.size(), [this](const char* data, std::size_t size) { return append(data, size); });
}

FakeContent FakeContentBuilder::finish()
{
    FakeContent content;
    if (m_file) {
        // Closing flushes the stream before the content reads the file.
        m_out.close();
        content = FakeContent(std::move(m_file), m_size);
        m_file.reset();
    } else {
        content = FakeContent(std::move(m_memory));
        m_memory.clear();
    }
    m_size = 0;
    m_failed = false;
    return content;
}
