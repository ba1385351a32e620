#pragma once

#include <optional>
#include <string>

// What the login needs of the window it runs in: the busy notice, hiding and bringing back the
// login dialog, the device authorisation dialog, and whether the application is exiting.
class LoginView {
public:
    virtual ~LoginView() = default;

    // A notice that stays up while the server is asked (one at a time).
    virtual void showBusy(const std::string& text) = 0;
    virtual void hideBusy() = 0;
    virtual void hideDialog() = 0;
    // Focus, raise and show the login dialog again.
    virtual void bringBack() = 0;
    // Shows the password row or hides it (device-code mode) for the login under way.
    virtual void showMode(bool useCode) = 0;
    // The device authorisation dialog, run modally: the code typed, or nothing when cancelled.
    virtual std::optional<std::string> askDeviceCode(const std::string& title, const std::string& message,
                                                     const std::string& url) = 0;
    // The second-factor code; empty when the user cancelled or entered none.
    virtual std::string get2FACode() = 0;
    // True once the application's exit has begun: after any nested loop the login does nothing
    // further (its windows may be going away).
    virtual bool isExiting() const = 0;
};
