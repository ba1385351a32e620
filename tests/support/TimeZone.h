#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace TestSupport {

// Runs the body with TZ set to the given POSIX zone, restoring the previous zone afterwards.
template <typename Body>
void inTimeZone(const char* zone, Body body)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", zone, 1);
    ::tzset();
    body();
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace TestSupport
