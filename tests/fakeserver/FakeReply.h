#pragma once

#include <Poco/Net/HTTPCookie.h>

#include <string>
#include <utility>
#include <vector>

// What the fake server sends back for one request.
class FakeReply {
public:
    int status = 200;
    std::string contentType = "text/xml";
    std::string body;
    std::vector<Poco::Net::HTTPCookie> cookies;
    std::vector<std::pair<std::string, std::string>> headers;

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
};
