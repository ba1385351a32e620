#pragma once

#include <string>

namespace Ombrix::Sync {

// The form in which two server addresses are compared: scheme and host in lower case, the port
// written out, no trailing "/" on the path; empty for text that is no URI. Only for comparing:
// the address as the user gave it is the one stored and used.
std::string serverUrlKey(const std::string& url);

// Both name the same account server: "https://h", "https://h/" and "HTTPS://H:443" are one.
bool sameServerUrl(const std::string& a, const std::string& b);

} // namespace Ombrix::Sync
