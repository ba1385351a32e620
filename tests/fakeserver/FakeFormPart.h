#pragma once

#include "FakeContent.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One part of a multipart/form-data request body as the fake server received it.
class FakeFormPart {
public:
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string name;             // the Content-Disposition "name"
    std::string fileName;         // its "filename", with %22, %0D and %0A turned back into '"', CR and LF
    bool hasFileName = false;
    std::string contentType;
    std::int64_t size = 0;
    FakeContent content;          // empty in the request log, which keeps no file data
};
