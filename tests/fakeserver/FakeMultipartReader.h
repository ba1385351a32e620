#pragma once

#include "FakeContentBuilder.h"
#include "FakeFormPart.h"

#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

// Reads a multipart/form-data body while it arrives: part headers are parsed, part contents go
// into content builders (a large file lands in the data folder, never whole in memory), and the
// first bytes of the raw body are kept for tests that check it byte for byte.
class FakeMultipartReader {
public:
    FakeMultipartReader(std::string boundary, std::string spillFolder, std::size_t captureLimit);

    // Reads the stream to its end. False when the body is not a well-formed multipart body.
    bool read(std::istream& in);
    // Reads a body of `length` bytes: what `in` already holds, then the rest straight from the
    // socket in large pieces (the HTTP stream would make a 4 KiB read of every piece).
    bool read(std::istream& in, Poco::Net::StreamSocket& socket, std::int64_t length);

    std::vector<FakeFormPart>& parts() { return m_parts; }
    const std::string& captured() const { return m_captured; }
    std::int64_t bodySize() const { return m_bodySize; }
    const std::string& error() const { return m_error; }

    // The boundary parameter of a multipart Content-Type, or "" when there is none.
    static std::string boundaryOf(const std::string& contentType);

private:
    enum class State { Preamble, AfterDelimiter, Headers, Content, Epilogue };

    bool finish();
    void feed(const char* data, std::size_t size);
    void process(bool atEnd);
    bool parseHeaders(const std::string& block);
    void finishPart();
    void fail(const std::string& why);

    std::string m_delimiter; // CR LF "--" boundary
    std::string m_folder;
    std::size_t m_captureLimit;
    std::size_t m_partMemoryLimit;
    std::string m_captured;
    std::int64_t m_bodySize = 0;
    std::string m_pending;   // bytes read but not yet consumed
    State m_state = State::Preamble;
    std::vector<FakeFormPart> m_parts;
    std::unique_ptr<FakeContentBuilder> m_builder;
    std::string m_error;
};
