/*
 * Turns each worker event, on the user-interface thread, into a call on the status view, the
 * notices, the clipboard, a prompt or the windows. The runner is fetched through a callback each
 * time and may be null. Prompts run nested loops during which this object can be destroyed or the
 * exit can begin. After each prompt, the life_ token and windows_.exiting() are checked before
 * anything else is touched. confirmationOpen_ keeps a second deletion question from opening while
 * one is on screen.
 */
#include "UiEventHandlers.h"

#include "DesktopClipboard.h"
#include "DesktopNotices.h"
#include "DesktopPrompts.h"
#include "DesktopRunner.h"
#include "DesktopWindows.h"
#include "StatusView.h"

#include <Custom.h>

#include <Poco/Logger.h>

namespace Ombrix::Sync {

const std::string UiEventHandlers::SHARE_LINK_CREATED =
    "A link has been created and copied to your clipboard ready for sharing";
const std::string UiEventHandlers::SHARE_LINK_FAILED = "Failed to create share link for ";
const std::string UiEventHandlers::LOGIN_FAILED = "Failed to Login with credentials, please relogin";

UiEventHandlers::UiEventHandlers(std::function<DesktopRunner*()> runner, DesktopWindows& windows)
    : runner_(std::move(runner)), windows_(windows)
{
}

void UiEventHandlers::handle(uiEventType type, const std::string& text, int number)
{
    // No default branch: a value outside the eleven cases falls through and nothing happens.
    switch (type) {
    case CREATE_PROGRESS_DIALOG:
        onCreateProgress(text, number);
        break;
    case UPDATE_PROGRESS_DIALOG:
        onUpdateProgress(text, number);
        break;
    case PULSE_PROGRESS_DIALOG:
        onPulseProgress(text);
        break;
    case CLOSE_PROGRESS_DIALOG:
        onCloseProgress();
        break;
    case SHOW_NOTIFICATION:
        onShowNotification(text, number);
        break;
    case COPY_CLIPBOARD:
        onCopyToClipboard(text);
        break;
    case DEL_CONFIRM:
        onDeleteConfirmation(number, text);
        break;
    case SHOW_2FA_DIALOG:
        onLoginFailed();
        break;
    case SHOW_AUTHCODE_TIMEOUT_DIALOG:
        onSessionExpired();
        break;
    case SHOW_FILEBROWSER:
        onShowFileBrowser();
        break;
    case SHOW_ADVANCED_OPTIONS_DIALOG:
        onShowAdvancedOptions();
        break;
    }
}

// All four progress handlers silently do nothing while no status view exists.
void UiEventHandlers::onCreateProgress(const std::string& title, int range)
{
    if (auto* view = windows_.statusView())
        view->initOfflineJob(title, range);
}

void UiEventHandlers::onUpdateProgress(const std::string& detail, int value)
{
    if (auto* view = windows_.statusView())
        view->updateOfflineJob(detail, value);
}

void UiEventHandlers::onPulseProgress(const std::string& detail)
{
    if (auto* view = windows_.statusView())
        view->pulseOfflineJob(detail);
}

void UiEventHandlers::onCloseProgress()
{
    if (auto* view = windows_.statusView())
        view->closeOfflineJob();
}

std::string UiEventHandlers::noticeText(const std::string& text, int number)
{
    // The shortened sentence drops the five characters " for ", giving "Failed to create share
    // link". For a failure with the text "a.txt", the result is "Failed to create share link for
    // a.txt".
    switch (number) {
    case NOTICE_SHARE_LINK_CREATED:
        if (!text.empty())
            return SHARE_LINK_CREATED;
        // No name to give: the sentence ends before "for".
        return SHARE_LINK_FAILED.substr(0, SHARE_LINK_FAILED.size() - 5);
    case NOTICE_SHARE_LINK_FAILED:
        return text.empty() ? SHARE_LINK_FAILED.substr(0, SHARE_LINK_FAILED.size() - 5) : SHARE_LINK_FAILED + text;
    default:
        return text;
    }
}

void UiEventHandlers::onShowNotification(const std::string& text, int number)
{
    const std::string notice = noticeText(text, number);
    // An unknown notice number with empty text yields an empty notice, so nothing is shown.
    if (!notice.empty())
        DesktopNotices::show(runner_(), notice);
}

void UiEventHandlers::onCopyToClipboard(const std::string& text)
{
    if (!Ombrix::DesktopClipboard::current().setText(text))
        Poco::Logger::get("Sync").warning("The share link could not be put on the clipboard");
}

// With a count of 3 and no job folder, the text starts "About to remove 3 files from the server.
// ". With the job folder "Docs", it reads "...from the server for the folder job Docs. ".
std::string UiEventHandlers::deleteQuestion(int count, const std::string& jobFolder)
{
    const std::string where = jobFolder.empty() ? std::string() : " for the folder job " + jobFolder;
    return "About to remove " + std::to_string(count) + " files from the server" + where +
           ". \nAre you sure?\n\n" + "Click 'Yes' to proceed with the operation.\n" +
           "Click 'No' to revert the files from the server.\n";
}

void UiEventHandlers::onDeleteConfirmation(int count, const std::string& jobFolder)
{
    // The box runs a nested loop in which a second request can arrive; it is dropped, the
    // worker asks again after the answer if it still needs to.
    if (confirmationOpen_)
        return;
    confirmationOpen_ = true;
    // A weak copy taken before the box; if the object is destroyed inside the nested loop, expiry
    // is the only safe thing left to test.
    const std::weak_ptr<int> alive = life_;
    const bool yes = Ombrix::DesktopPrompts::current().askYesNo("Confirm Deletion of Many Files?",
                                                                 deleteQuestion(count, jobFolder));
    // The function returns without clearing confirmationOpen_ because the member no longer exists.
    if (alive.expired())
        return;
    // The flag is cleared as soon as the answer is in, so a later request can ask again.
    confirmationOpen_ = false;
    if (windows_.exiting())
        return;
    // The runner can be absent, for example before start or after shutdown; the answer is then
    // discarded.
    auto* runner = runner_();
    if (!runner)
        return;
    if (!jobFolder.empty()) {
        // A job's answer goes to that job alone: the sync folder is neither stopped nor reset.
        runner->confirmJobDelete(jobFolder, yes, count);
        return;
    }
    if (yes) {
        runner->confirmDelete(true, count);
        return;
    }
    // The refusal resets the synchronised state only while no worker object exists, so the
    // worker goes first whatever its thread's state; the fresh start then brings the server's
    // copies back.
    runner->shutdown();
    runner->confirmDelete(false, count);
    runner->startup();
}

void UiEventHandlers::onLoginFailed()
{
    // A login window already on screen makes the error box redundant.
    if (windows_.loginShown())
        return;
    const std::weak_ptr<int> alive = life_;
    // The box is parented to the login window; its nested loop is why the alive and exiting checks
    // follow.
    Ombrix::DesktopPrompts::current().message(Custom::gProductName + " Sync: Error", LOGIN_FAILED,
                                              Ombrix::DesktopPrompts::Icon::Error, windows_.loginWindow());
    if (alive.expired() || windows_.exiting())
        return;
    windows_.presentLogin();
}

void UiEventHandlers::onSessionExpired()
{
    windows_.showSessionExpired();
}

void UiEventHandlers::onShowFileBrowser()
{
    // The cloud browser is opened through the windows object's checked path rather than directly.
    windows_.openCloudBrowserChecked();
}

void UiEventHandlers::onShowAdvancedOptions()
{
    windows_.showAdvancedSettings();
}

} // namespace Ombrix::Sync
