#pragma once

#include "OmbrixConstants.h"
#include "RecordMap.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// The settings list a connector is built from, filled the way the application fills it.
namespace ConnectorTestSettings {

inline const std::string ACCOUNT = "alice";
inline const std::string PASSWORD = "s3cret-Pa55";
inline const std::string CLIENT_ID = "client-1";
inline const std::string AGENT = "Didar Edaz";

inline RecordList make(const std::string& url)
{
    RecordMap map = makeRecordMap();
    (*map)[Ombrix::URL_KEY] = url;
    (*map)[Ombrix::PROFILE_KEY] = ACCOUNT;
    (*map)[Ombrix::LOGINMODE_KEY] = "0";
    (*map)[Ombrix::PASSWORD_KEY] = PASSWORD;
    (*map)[Ombrix::RMC_CLIENT_ID] = CLIENT_ID;
    (*map)[Ombrix::RMC_CLIENT_DISP_NAME] = "Didar Edaz";
    (*map)[Ombrix::RMC_CLIENT_APP_VERSION] = "2.0.0.100";
    (*map)[Ombrix::RMC_CLIENT_OS_TYPE] = "Linux";
    (*map)[Ombrix::RMC_CLIENT_OS_VERSION] = "6.1";
    return RecordList{map};
}

// A loopback port that nothing listens on, for as long as the test program runs: the port is
// bound but never listened on, so a connection to it is refused and no other program can take
// it meanwhile (a port that was merely free a moment ago may be listened on by then).
inline Poco::UInt16 closedPort()
{
    static const Poco::UInt16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port to hold");
        return ntohs(address.sin_port); // the descriptor stays open until the program ends
    }();
    return port;
}

} // namespace ConnectorTestSettings
