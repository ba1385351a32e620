#pragma once

#include "EndpointCallerCheck.h"
#include "RequestHandlerFactory.h"

#include <Poco/Event.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <JoinableThread.h>

#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace Ombrix::Sync {

class EndpointConnections;
class FSAppRunner;

// The runner and the quick-edit folder, as every handler of the local endpoint reaches them. Set
// by the worker's constructor, before its server starts; nothing else writes them.
extern FSAppRunner* gAppRunner;
extern std::string gWebEditPath;

// The local HTTP endpoint: an HTTP server on 127.0.0.1 at the "ipcport" setting (34320 when
// empty), on a thread of its own, that answers the server's web page in the user's browser and
// the user's own local programs (RequestHandlerFactory has the routes).
//
// The application builds it after the runner, calls startup, and calls shutdown before the
// runner is destroyed: the handlers call the runner until shutdown has returned true.
class FSWebServerWorker : public Poco::Runnable {
public:
    using HandlerMaker = RequestHandlerFactory::HandlerMaker;

    struct Options {
        // Who owns the client's end of a connection; null: the kernel's TCP socket tables.
        EndpointCallerCheck::PeerOwnerLookup peerOwner;
        // How long shutdown waits for the requests still being handled.
        std::chrono::milliseconds shutdownWaitLimit{30000};
        // How long a caller has for its whole request header, from the moment a worker takes
        // its connection up.
        std::chrono::milliseconds headerDeadline{5000};
    };

    FSWebServerWorker(const std::string& appPath, const std::string& webEditPath, FSAppRunner* runner);
    FSWebServerWorker(const std::string& appPath, const std::string& webEditPath, FSAppRunner* runner,
                      Options options);
    // Shuts down what still runs.
    ~FSWebServerWorker() override;
    FSWebServerWorker(const FSWebServerWorker&) = delete;
    FSWebServerWorker& operator=(const FSWebServerWorker&) = delete;

    // Supplies the handler of a route of the table from outside (the quick-edit code supplies
    // "/webedit"); each request on the route gets a new handler from `maker`. May be called at
    // any time, also while the server runs; a null maker goes back to the route's own handler
    // (for "/webedit": none, which answers 404). False for a target that is no route of the table.
    bool setHandler(const std::string& route, HandlerMaker maker);

    // Starts the thread and returns once the server listens (true) or has given up on its port
    // (false: the port is taken, the setting is no port, the address cannot be bound). Started
    // once; a second call gives the first one's answer.
    bool startup();
    // Stops accepting and cuts off the connections still waiting for their request, then waits
    // for the requests still being handled (up to the limit of the options; their server calls
    // are cancelled) and cuts off whatever is left. True when no request is left, so that the
    // runner may go; false, logged, when some still ran at the limit. Harmless without a start.
    bool shutdown();
    void run() override;

    bool isListening() const { return listening_.load(); }
    // The port the server listens on; 0 while it does not.
    Poco::UInt16 port() const { return port_.load(); }

    // The port an "ipcport" setting asks for: 34320 when empty, else its leading digits (none: 0,
    // a port of the system's choice); false when the number is no port.
    static bool portFromSetting(const std::string& setting, Poco::UInt16& port);

private:

    Ombrix::JoinableThread thread_;
    Poco::Event ready_{Poco::Event::EVENT_AUTORESET};
    Poco::NotificationQueue queue_;
    // The endpoint's own workers: callers of the endpoint never take threads of the rest of the
    // program, nor the other way round. Outlives the server.
    Poco::ThreadPool pool_;
    std::shared_ptr<EndpointConnections> connections_;
    std::unique_ptr<Poco::Net::TCPServer> server_;
    std::atomic<bool> stop_{false};
    std::string appPath_;
    std::string webEditPath_;
    FSAppRunner* runner_;
    Options options_;
    std::shared_ptr<RequestHandlerFactory::Shared> shared_;
    std::atomic<bool> started_{false};
    std::atomic<bool> listening_{false};
    std::atomic<bool> served_{false};
    std::atomic<Poco::UInt16> port_{0};
};

} // namespace Ombrix::Sync
