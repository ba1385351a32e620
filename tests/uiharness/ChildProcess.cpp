/*
 * Starts a program with posix_spawn, with the test's environment overlaid by the given variables
 * and both standard output and error sent to one file, then hands the child to a reaper thread.
 * The reaper blocks in waitpid and stores the exit status under the mutex, waking wait() through
 * the condition variable. running() and signal() read that same status. The destructor kills a
 * child that is still running and joins the reaper before the members go.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace GuiTest {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment, const std::string& outputFile)
    : outputFile_(outputFile)
{
    // Keys from the given map overwrite inherited ones; because std::map is used, each name
    // appears once and envp comes out sorted by name.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These char pointers point into envText and argText, which must stay alive until the
    // posix_spawn call below.
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the file, truncating it, and only then is 2 duplicated from it, so
    // this order puts both streams in the same file.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    pid_ = pid;
    reaper_ = std::thread([this] {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Example: exit(3) stores 3, and death by SIGKILL (9) stores 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended_.notify_all();
    });
}

ChildProcess::~ChildProcess()
{
    if (running())
        ::kill(pid_, SIGKILL);
    if (reaper_.joinable())
        reaper_.join();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, timeout, [&] { return status_.has_value(); });
    return status_;
}

bool ChildProcess::running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !status_.has_value();
}

void ChildProcess::signal(int number)
{
    if (running())
        ::kill(pid_, number);
}

std::string ChildProcess::output() const
{
    std::ifstream in(outputFile_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace GuiTest
