#pragma once

#include "FakeFormPart.h"

#include <cstdint>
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
    std::string body;    // raw bytes; of a multipart body only the first CAPTURE_LIMIT bytes
    std::int64_t bodySize = 0; // all bytes of the body, also those not kept in `body`
    std::string peer;    // the client's address and port: one value per connection
    std::vector<FakeFormPart> parts; // a multipart body's parts
    std::string multipartError;      // why a multipart body could not be read, "" when it could

    static constexpr std::size_t CAPTURE_LIMIT = 1u << 20;

    std::string path() const; // the target without its query (and without scheme and host in absolute form)
    std::string header(const std::string& name) const; // first header of that name (any case), or ""
    bool hasHeader(const std::string& name) const;
    std::vector<std::string> headerNames() const;
    // Decoded name/value pairs of the query, or of a form body, in their order.
    std::vector<std::pair<std::string, std::string>> queryFields() const;
    std::vector<std::pair<std::string, std::string>> formFields() const;
    std::string formValue(const std::string& name) const; // "" when absent
    bool hasFormField(const std::string& name) const;
    std::map<std::string, std::string> cookies() const;
    // The part named `name`, or nullptr.
    const FakeFormPart* part(const std::string& name) const;
    // This request without the file data of its parts, as the request log keeps it.
    FakeRecordedRequest withoutContents() const;
};
