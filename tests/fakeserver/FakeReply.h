#pragma once

#include "FakeContent.h"

#include <Poco/Net/HTTPCookie.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the fake server sends back for one request: a text body, or a slice of a file's content
// that is streamed from where it is kept.
class FakeReply {
public:
    int status = 200;
    std::string contentType = "text/xml";
    std::string body;
    std::vector<Poco::Net::HTTPCookie> cookies;
    std::vector<std::pair<std::string, std::string>> headers;
    bool hasContent = false; // send content[contentOffset, contentOffset + contentLength) instead of `body`
    FakeContent content;
    std::int64_t contentOffset = 0;
    std::int64_t contentLength = 0;

    static FakeReply xml(std::string body, int status = 200)
    {
        FakeReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static FakeReply text(std::string body, int status = 200, std::string contentType = "text/plain")
    {
        FakeReply r;
        r.status = status;
        r.contentType = std::move(contentType);
        r.body = std::move(body);
        return r;
    }
    static FakeReply file(FakeContent content, std::int64_t offset, std::int64_t length, int status = 200)
    {
        FakeReply r;
        r.status = status;
        r.contentType = "application/octet-stream";
        r.hasContent = true;
        r.content = std::move(content);
        r.contentOffset = offset;
        r.contentLength = length;
        return r;
    }
    // The same reply with its text body gzip-compressed and marked so.
    static FakeReply gzipped(FakeReply reply);

    std::int64_t bodyLength() const
    {
        return hasContent ? contentLength : static_cast<std::int64_t>(body.size());
    }
};
