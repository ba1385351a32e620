#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// One request as the fake server received it: what tests assert on, byte for byte.
class FakeRecordedRequest {
public:
    std::string method;
    std::string target;  // the raw request target, query included
    std::string version; // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string body;    // raw bytes

    std::string path() const;                        // the target without its query
    std::string header(const std::string& name) const; // first header of that name (any case), or ""
    bool hasHeader(const std::string& name) const;
    std::vector<std::string> headerNames() const;
    // Decoded name/value pairs of the query, or of a form body, in their order.
    std::vector<std::pair<std::string, std::string>> queryFields() const;
    std::vector<std::pair<std::string, std::string>> formFields() const;
    std::string formValue(const std::string& name) const; // "" when absent
    bool hasFormField(const std::string& name) const;
    std::map<std::string, std::string> cookies() const;
};
