#pragma once

#include <string>

// What the login dialog needs to know about a server address as the user typed it.
class ServerAddress {
public:
    // Begins with "http://" or "https://" exactly (letter case and leading blanks count).
    static bool hasAcceptedScheme(const std::string& url);
    // An "http://" address whose host is not this machine: the password and the files would
    // cross a network unencrypted.
    static bool isUnencryptedRemote(const std::string& url);
    // The host names this machine (a loopback address or "localhost").
    static bool isLocalMachine(const std::string& host);
    // A web page the desktop's browser may be asked to open: an http or https address with a
    // host and nothing that a command line or a browser could read as more than one address.
    static bool isWebPage(const std::string& url);
    // Both name the same account server: equal but for the letter case of scheme and host and
    // for trailing slashes of the path.
    static bool sameServer(const std::string& a, const std::string& b);
};
