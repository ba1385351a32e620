#pragma once

// Resident memory of this process, as the kernel counts it.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

// A "/proc/self/status" figure in KiB ("VmRSS:", "VmHWM:"), or -1.
inline std::int64_t statusKiB(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size() + 1);
    }
    return -1;
}

// Peak resident memory growth (KiB) while `work` runs: the peak is reset first where the kernel
// allows it.
inline std::int64_t peakGrowthKiB(const std::function<void()>& work)
{
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const std::int64_t before = statusKiB("VmRSS:");
    work();
    return statusKiB("VmHWM:") - before;
}
