#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// A file of `bytes` pseudo-random bytes (nothing compresses it), written a MiB at a time.
inline void writeRandomFile(const std::string& path, std::int64_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    std::uint64_t x = 88172645463325252ull;
    for (std::int64_t done = 0; done < bytes; done += 1 << 20) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::int64_t>(bytes - done, 1 << 20)));
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
