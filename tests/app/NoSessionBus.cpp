#include <cstdlib>

// This program tests the client without a Secret Service: it must never reach the keyring of the
// desktop it happens to run on. The keyring program (tests/app/keyring) starts a private one.
namespace {
const bool kNoSessionBus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ombrix-test-bus", 1);
    ::unsetenv("DISPLAY");
    return true;
}();
}
