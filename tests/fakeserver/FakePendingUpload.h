#pragma once

#include "FakeContent.h"

#include <cstdint>
#include <string>
#include <vector>

// A chunked upload between its first chunk and its completing one: the chunks so far, kept as
// they arrived (each already in memory or in the data folder) and joined when the last one comes.
class FakePendingUpload {
public:
    std::string path; // full server path of the file it will become
    std::vector<FakeContent> chunks;
    std::int64_t size = 0;
};
