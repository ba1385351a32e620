#pragma once

#include "UiEventType.h"

#include <functional>
#include <memory>
#include <string>

namespace Ombrix::Sync {

class DesktopRunner;
class DesktopWindows;

// What the user interface does with each of the workers' events, on its own thread. The
// toolkit side turns its thread events into these calls.
class UiEventHandlers {
public:
    static const std::string SHARE_LINK_CREATED;
    static const std::string SHARE_LINK_FAILED;
    static const std::string LOGIN_FAILED;

    UiEventHandlers(std::function<DesktopRunner*()> runner, DesktopWindows& windows);

    // Runs the handler of the type; a type outside the eleven is ignored.
    void handle(uiEventType type, const std::string& text, int number);

    void onCreateProgress(const std::string& title, int range);
    void onUpdateProgress(const std::string& detail, int value);
    void onPulseProgress(const std::string& detail);
    void onCloseProgress();
    void onShowNotification(const std::string& text, int number);
    void onCopyToClipboard(const std::string& text);
    // The question about a mass deletion on the server: the sync folder's (no job folder) or a
    // folder job's, named by its local folder.
    void onDeleteConfirmation(int count, const std::string& jobFolder = std::string());
    void onLoginFailed();
    void onSessionExpired();
    void onShowFileBrowser();
    void onShowAdvancedOptions();

    // True while the delete-confirmation box is on screen.
    bool confirmationOpen() const { return confirmationOpen_; }

    // The text of a notice event; empty when it shows nothing.
    static std::string noticeText(const std::string& text, int number);
    static std::string deleteQuestion(int count, const std::string& jobFolder = std::string());

private:
    std::function<DesktopRunner*()> runner_;
    DesktopWindows& windows_;
    bool confirmationOpen_ = false;
    // Expires with this object: the exit can destroy the window that owns it while one of its
    // boxes runs a nested loop, and the handler must then not touch anything of it.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace Ombrix::Sync
