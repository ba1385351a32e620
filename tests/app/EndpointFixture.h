#pragma once

#include "CoreOverlayStatusRequestHandler.h"
#include "DesktopOpener.h"
#include "FSWebServerWorker.h"
#include "RunnerFixture.h"
#include "VariantRow.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace AppTest {

// One reply of the endpoint as a client reads it.
struct EndpointReply {
    int status = 0;
    std::string contentType;
    std::string body;
};

// The runner of RunnerFixture with the login of "alice" stored, its settings file asking for a
// port of the system's choice, a desktop opener that records what it is asked to open, and the
// local endpoint started on it (the peer owner is the real one unless a test sets `peerOwner`).
class EndpointFixture : public RunnerFixture {
public:
    void SetUp() override
    {
        RunnerFixture::SetUp();
        opener = std::make_shared<Ombrix::RecordingOpener>();
        Ombrix::DesktopOpener::install(opener);
        writeSettingsFile("0");
    }
    void TearDown() override
    {
        if (endpoint)
            endpoint->shutdown();
        endpoint.reset();
        Ombrix::DesktopOpener::install(nullptr);
        Ombrix::Sync::CoreOverlayStatusRequestHandler::setCacheLifetime(10000);
        RunnerFixture::TearDown();
    }

    void writeSettingsFile(const std::string& ipcPort)
    {
        Ombrix::Data::VariantRow file;
        file["ipcport"] = ipcPort;
        ASSERT_TRUE(file.write(configPath));
    }
    Ombrix::Sync::FSWebServerWorker::Options endpointOptions()
    {
        Ombrix::Sync::FSWebServerWorker::Options o;
        o.peerOwner = peerOwner;
        return o;
    }
    // Builds the runner with the stored login and starts the endpoint on it.
    void start()
    {
        build();
        storeLogin();
        startEndpoint();
    }
    // `adjust` changes the options first (time limits of a test).
    void startEndpoint(const std::function<void(Ombrix::Sync::FSWebServerWorker::Options&)>& adjust = {})
    {
        Ombrix::Sync::FSWebServerWorker::Options options = endpointOptions();
        if (adjust)
            adjust(options);
        endpoint = std::make_unique<Ombrix::Sync::FSWebServerWorker>("/usr/bin", dataPath + "/webedit", runner.get(),
                                                                     options);
        ASSERT_TRUE(endpoint->startup());
        ASSERT_NE(0, endpoint->port());
    }

    std::string hostHeader() const { return "127.0.0.1:" + std::to_string(endpoint->port()); }

    // A request as a local program sends it; `headers` are added (a "Host" among them replaces
    // the client's own).
    EndpointReply request(const std::string& target, const std::map<std::string, std::string>& headers = {},
                          const std::string& method = Poco::Net::HTTPRequest::HTTP_GET)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", endpoint->port());
        session.setTimeout(Poco::Timespan(20, 0));
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& [name, value] : headers)
            request.set(name, value);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        EndpointReply reply;
        reply.status = response.getStatus();
        reply.contentType = response.getContentType();
        Poco::StreamCopier::copyToString(in, reply.body);
        return reply;
    }
    // The target with "path=" and the value encoded as a browser would.
    static std::string withPath(const std::string& route, const std::string& path)
    {
        std::string encoded;
        Poco::URI::encode(path, "&=+#?;", encoded);
        return route + "?path=" + encoded;
    }
    // Bytes straight to the endpoint's socket: the request line and headers exactly as given.
    std::string rawRequest(const std::string& bytes)
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", endpoint->port()));
        socket.setReceiveTimeout(Poco::Timespan(20, 0));
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        socket.shutdownSend();
        Poco::Net::SocketInputStream in(socket);
        std::string reply;
        Poco::StreamCopier::copyToString(in, reply);
        return reply;
    }

    static std::string commandResult(const std::string& type, int result = 1, const std::string& message = "")
    {
        return "<commands><command><type>" + type + "</type><result>" + std::to_string(result) +
               "</result><message>" + message + "</message></command></commands>";
    }

    Ombrix::Sync::EndpointCallerCheck::PeerOwnerLookup peerOwner;
    std::shared_ptr<Ombrix::RecordingOpener> opener;
    std::unique_ptr<Ombrix::Sync::FSWebServerWorker> endpoint;
};

} // namespace AppTest
