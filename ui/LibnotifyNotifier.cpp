/*
 * Wraps libnotify for desktop notices. One process-wide mutex serialises the library's set-up,
 * each notification and the release. Small deleters hand GLib's objects, errors and strings back
 * to GLib when they leave scope. notify builds a notification from the cleaned texts, shows it and
 * logs any failure at debug level.
 */
#include "LibnotifyNotifier.h"

#include "Util.h"

#include <Poco/Logger.h>

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace Ombrix {

namespace {

// A function-local static, so the mutex already exists when the first notifier locks it.
std::mutex& libraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct GObjectRelease {
    void operator()(NotifyNotification* n) const { g_object_unref(G_OBJECT(n)); }
};
struct GErrorRelease {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFreeRelease {
    void operator()(gchar* p) const { g_free(p); }
};

} // namespace

LibnotifyNotifier::LibnotifyNotifier(const std::string& appName)
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    // Initialisation happens only when the library is not yet up, so later notifiers keep the
    // first application name.
    if (!notify_is_initted() && !notify_init(appName.c_str()))
        Poco::Logger::get("Sync").error("The notification library could not be set up");
}

std::string LibnotifyNotifier::validText(const std::string& text)
{
    // The length is passed as well, so the text is read to its end and does not depend on a
    // terminating NUL.
    std::unique_ptr<gchar, GFreeRelease> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return valid ? std::string(valid.get()) : std::string();
}

std::string LibnotifyNotifier::markupFor(const std::string& text)
{
    return Util::xmlEscape(validText(text));
}

bool LibnotifyNotifier::notify(const std::string& summary, const std::string& body, const std::string& icon)
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    // After shutdownLibrary, or after a failed set-up, notices are refused without trying to show
    // them.
    if (!notify_is_initted())
        return false;
    std::unique_ptr<NotifyNotification, GObjectRelease> notification(
        notify_notification_new(validText(summary).c_str(), markupFor(body).c_str(), icon.c_str()));
    if (!notification)
        return false;
    GError* raw = nullptr;
    const bool shown = notify_notification_show(notification.get(), &raw);
    // The error is adopted at once, so it is freed whether or not the notice was shown.
    std::unique_ptr<GError, GErrorRelease> error(raw);
    if (!shown)
        Poco::Logger::get("Sync").debug(std::string("Notice not shown: ") + (error ? error->message : "no reason given"));
    return shown;
}

void LibnotifyNotifier::shutdownLibrary()
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    if (notify_is_initted())
        notify_uninit();
}

} // namespace Ombrix
