#include "FSWebServerWorker.h"

#include "EndpointConnectionFactory.h"
#include "EndpointConnections.h"
#include "EndpointLogin.h"
#include "FSAppRunner.h"
#include "Util.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <cctype>

namespace Ombrix::Sync {

FSAppRunner* gAppRunner = nullptr;
std::string gWebEditPath;

namespace {

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

const char* const kDefaultPort = "34320";
// Keep-alive is off, so one connection carries one request; a caller that sends nothing for this
// long is let go.
constexpr int kRequestReadSeconds = 30;
constexpr int kMaxWorkers = 10;

// Drops a connection of another user as soon as it is accepted, before a byte of it is read and
// before it can wait for a worker: another user can neither use the endpoint nor keep its workers
// busy. The request's own checks ask again once its header is in.
class OwnUserOnly : public Poco::Net::TCPServerConnectionFilter {
public:
    explicit OwnUserOnly(std::shared_ptr<RequestHandlerFactory::Shared> shared) : shared_(std::move(shared)) {}

    bool accept(const Poco::Net::StreamSocket& socket) override
    {
        std::string refusal;
        try {
            refusal = shared_->callerCheck.foreignOwner(socket.peerAddress(), socket.address());
        } catch (const std::exception& e) {
            refusal = std::string("the caller could not be checked: ") + e.what();
        }
        if (refusal.empty())
            return true;
        log().warning("Refused connection: " + refusal);
        return false;
    }

private:
    std::shared_ptr<RequestHandlerFactory::Shared> shared_;
};

} // namespace

FSWebServerWorker::FSWebServerWorker(const std::string& appPath, const std::string& webEditPath, FSAppRunner* runner)
    : FSWebServerWorker(appPath, webEditPath, runner, Options())
{
}

FSWebServerWorker::FSWebServerWorker(const std::string& appPath, const std::string& webEditPath, FSAppRunner* runner,
                                     Options options)
    : thread_("Sync"), pool_(1, kMaxWorkers), appPath_(appPath), webEditPath_(webEditPath), runner_(runner), options_(std::move(options)),
      shared_(std::make_shared<RequestHandlerFactory::Shared>(EndpointCallerCheck(options_.peerOwner)))
{
    gAppRunner = runner;
    gWebEditPath = webEditPath;
}

FSWebServerWorker::~FSWebServerWorker()
{
    try {
        shutdown();
    } catch (...) {
    }
}

bool FSWebServerWorker::setHandler(const std::string& route, HandlerMaker maker)
{
    if (!RequestHandlerFactory::isHandledRoute(route))
        return false;
    std::lock_guard<std::mutex> lock(shared_->handlersMutex);
    if (maker)
        shared_->handlers[route] = std::move(maker);
    else
        shared_->handlers.erase(route);
    return true;
}

bool FSWebServerWorker::portFromSetting(const std::string& setting, Poco::UInt16& port)
{
    const std::string text = setting.empty() ? std::string(kDefaultPort) : setting;
    unsigned long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535)
            return false;
    }
    port = static_cast<Poco::UInt16>(value);
    return true;
}

bool FSWebServerWorker::startup()
{
    if (started_.exchange(true))
        return listening_.load();
    log().debug("Starting FSWebServerWorker Thread");
    thread_.start(*this);
    ready_.wait();
    return listening_.load();
}

void FSWebServerWorker::run()
{
    Poco::Logger& sync = log();
    try {
        Poco::AutoPtr<Poco::Net::HTTPServerParams> params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        params->setMaxQueued(20);
        params->setMaxThreads(kMaxWorkers);
        params->setTimeout(Poco::Timespan(kRequestReadSeconds, 0));
        Poco::UInt16 port = 0;
        const std::string setting = recordValue(runner_->getSettings().front(), "ipcport");
        if (!portFromSetting(setting, port))
            throw Poco::InvalidArgumentException("the ipcport setting names no port", setting);
        Poco::Net::ServerSocket socket;
        // Never shared: with SO_REUSEPORT a second instance would listen on the same port and
        // take a share of the requests instead of being told that the port is taken.
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
        socket.listen(64);
        socket.setLinger(false, 0);
        const Poco::UInt16 boundPort = socket.address().port();
        connections_ = std::make_shared<EndpointConnections>(options_.headerDeadline);
        server_ = std::make_unique<Poco::Net::TCPServer>(
            new EndpointConnectionFactory(params, new RequestHandlerFactory(shared_, boundPort), connections_), pool_,
            socket, params);
        server_->setConnectionFilter(new OwnUserOnly(shared_));
        sync.information("Starting IPC Server on " + socket.address().toString());
        EndpointLogin::cancelFlag() = false;
        server_->start();
        served_ = true;
        port_ = boundPort;
        listening_ = true;
    } catch (const Poco::Exception& e) {
        sync.error("run " + e.displayText());
        server_.reset();
    } catch (...) {
        sync.error("run: Unknown Exception starting IPC server ");
        server_.reset();
    }
    ready_.set();
    if (!server_)
        return;
    while (!stop_.load()) {
        Poco::AutoPtr<Poco::Notification> wake(queue_.waitDequeueNotification(5000));
    }
    // A caller still sending its request would hold its worker, and the exit, for as long as it
    // liked.
    connections_->closeWaiting();
    server_->stop();
    // Gone with the server: its socket, which would otherwise go on taking connections.
    server_.reset();
    listening_ = false;
    port_ = 0;
}

bool FSWebServerWorker::shutdown()
{
    log().debug("Shutdown FSWebServerWorker Thread");
    // Closed first: a request that arrives from now on no longer reaches the runner.
    shared_->gate.close();
    // Only an endpoint that served anything may cancel: a second one that never got its port
    // must leave the calls of the first alone.
    if (served_.load())
        EndpointLogin::cancelFlag() = true;
    stop_ = true;
    // Posted as well as woken: the thread may be just about to wait.
    queue_.enqueueNotification(new Poco::Notification);
    queue_.wakeUpAll();
    thread_.join();
    const bool idle = shared_->gate.waitIdle(options_.shutdownWaitLimit);
    if (!idle)
        log().error("FSWebServerWorker: " + std::to_string(shared_->gate.inside()) +
                    " request(s) still running after the shutdown wait");
    // A reply that its caller does not read must not keep a worker either.
    if (connections_)
        connections_->closeAll();
    log().debug("FSWebServerWorker Thread exited");
    return idle;
}

} // namespace Ombrix::Sync
