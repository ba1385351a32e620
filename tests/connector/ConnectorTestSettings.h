#pragma once

#include "OmbrixConstants.h"
#include "RecordMap.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <string>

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

// A loopback port that nothing listens on (it was free a moment ago).
inline Poco::UInt16 closedPort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Poco::UInt16 port = socket.address().port();
    socket.close();
    return port;
}

} // namespace ConnectorTestSettings
