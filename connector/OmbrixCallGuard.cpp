/*
 * Guards one connector call against a deadline or a raised cancel flag. Each guard registers with
 * the watchdog singleton when it is built and unregisters when it is destroyed. The operation's
 * thread attaches copies of socket descriptors, reports progress and calls check, while the
 * watchdog calls poll. Both sides trip the guard under the mutex through tripLocked, which records
 * the cause and shuts every attached socket down so that blocked reads and writes return.
 */
#include "OmbrixCallGuard.h"

#include "OmbrixCancelled.h"
#include "OmbrixWatchdog.h"

#include <Poco/Exception.h>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace Ombrix {

OmbrixCallGuard::OmbrixCallGuard(std::chrono::milliseconds timeout, const std::atomic<bool>* cancel)
    : m_timeout(timeout.count() > 0 ? timeout : std::chrono::milliseconds(1)), m_cancel(cancel),
      m_deadline(Clock::now() + m_timeout)
{
    OmbrixWatchdog::instance().watch(this);
}

OmbrixCallGuard::~OmbrixCallGuard()
{
    OmbrixWatchdog::instance().unwatch(this);
    // Only the copies made by attach are closed; the sockets themselves stay with their owners.
    for (int fd : m_descriptors)
        ::close(fd);
}

void OmbrixCallGuard::attach(const Poco::Net::StreamSocket& socket)
{
    const Poco::Net::SocketImpl* impl = socket.impl();
    if (!impl || impl->sockfd() == POCO_INVALID_SOCKET)
        return;
    const int copy = ::dup(impl->sockfd());
    if (copy < 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_descriptors.push_back(copy);
    // A socket attached after the guard has tripped is shut down at once, so it cannot block.
    if (m_shut)
        ::shutdown(copy, SHUT_RDWR);
}

void OmbrixCallGuard::setMinimumRate(std::uint64_t bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rate = bytesPerSecond;
    m_windowBytes = 0;
    // Switching modes starts a fresh window and a fresh deadline.
    m_deadline = Clock::now() + m_timeout;
}

void OmbrixCallGuard::progress(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rate == 0 || m_shut)
        return;
    m_windowBytes += bytes;
    // For example, a rate of 100,000 bytes/s with a 30,000 ms time-out needs 3,000,000 bytes per
    // window; the floor of 1 keeps very low rates from making every call count as a full window.
    const std::uint64_t needed = std::max<std::uint64_t>(1, m_rate * static_cast<std::uint64_t>(m_timeout.count()) / 1000);
    if (m_windowBytes >= needed) {
        // Bytes beyond the window's need are dropped rather than carried over.
        m_windowBytes = 0;
        m_deadline = Clock::now() + m_timeout;
    }
}

void OmbrixCallGuard::restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rate = 0;
    m_windowBytes = 0;
    // After a trip the deadline is left alone, so a restart cannot undo a shutdown.
    if (!m_shut)
        m_deadline = Clock::now() + m_timeout;
}

void OmbrixCallGuard::check()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_shut && ((m_cancel && m_cancel->load()) || Clock::now() >= m_deadline))
            tripLocked();
    }
    // The flags are read outside the lock; they are atomic and, once set, are never cleared.
    if (m_cancelled)
        throw OmbrixCancelled("the operation was cancelled");
    if (m_expired)
        throw Poco::TimeoutException("the operation did not finish within its time-out");
}

void OmbrixCallGuard::poll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shut)
        return;
    if ((m_cancel && m_cancel->load()) || Clock::now() >= m_deadline)
        tripLocked();
}

void OmbrixCallGuard::tripLocked()
{
    // When the cancel flag is raised, the trip counts as a cancel even if the deadline has also
    // passed.
    if (m_cancel && m_cancel->load())
        m_cancelled = true;
    else
        m_expired = true;
    m_shut = true;
    for (int fd : m_descriptors)
        ::shutdown(fd, SHUT_RDWR);
}

} // namespace Ombrix
