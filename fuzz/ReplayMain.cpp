// Replays saved inputs of a fuzz target without libFuzzer, so that every build (and CI) runs the
// seed corpus and every reproducer of a fault found as an ordinary test: each argument is a file,
// or a folder whose files are fed in name order. A folder that does not exist (no reproducer yet)
// is passed over. A fault shows as the sanitizer's report or a crash of this program.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

bool replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int fed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path where(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(where, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(where))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                ok = replay(file) && ok;
                ++fed;
            }
        } else if (std::filesystem::exists(where, error)) {
            ok = replay(where) && ok;
            ++fed;
        }
    }
    std::printf("%d input(s) replayed\n", fed);
    // A target whose seeds went missing would pass without testing anything.
    return ok && fed > 0 ? 0 : 1;
}
