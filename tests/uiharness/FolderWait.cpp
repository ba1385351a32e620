/*
 * Calls `ready` until it holds or the time-out passes. Between calls it sleeps on an inotify
 * descriptor, so changes in the folder wake it early, and each sleep lasts at most 200 ms.
 */
#include "FolderWait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace GuiTest {

bool waitInFolder(const std::string& folder, const std::function<bool()>& ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    bool watching = false;
    bool done = false;
    for (;;) {
        // The watch is tried again each round, since the folder may only appear after the wait
        // starts. If inotify_init1 failed, fd stays negative and poll gets no descriptors, so each
        // round is a plain timed sleep.
        if (!watching && fd >= 0 && std::filesystem::is_directory(folder))
            watching = inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) >= 0;
        if ((done = ready()))
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, fd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 200)));
        char buffer[4096];
        while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    if (fd >= 0)
        close(fd);
    return done;
}

} // namespace GuiTest
