#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace GuiTest {

// A program run as a child of the test: its own environment changes on top of the test's, its
// output into a file, and a wait with a time-out. A child still running when the object goes is
// killed and reaped.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment, const std::string& outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // The exit code (128 + n for a death by signal n) once it ended; nothing when the time-out
    // passed first.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    void signal(int number);
    std::string output() const;

private:
    int pid_ = -1;
    std::string outputFile_;
    std::thread reaper_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> status_;
};

} // namespace GuiTest
