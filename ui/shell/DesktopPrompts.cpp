/*
 * Holds the process-wide prompts. When none are installed, every prompt is answered headlessly:
 * each call logs a warning naming the prompt's kind, title and text, and returns the negative
 * answer.
 */
#include "DesktopPrompts.h"

#include "InstalledInstance.h"

#include <Poco/Logger.h>

namespace Ombrix {

namespace {

class HeadlessPrompts : public DesktopPrompts {
public:
    void message(const std::string& title, const std::string& text, Icon, wxWindow*) override
    {
        log("message", title, text);
    }
    bool askYesNo(const std::string& title, const std::string& text, wxWindow*) override
    {
        log("question", title, text);
        // Refusing by default keeps any code path that acts only after a Yes from acting.
        return false;
    }
    std::optional<std::string> askText(const std::string& title, const std::string& text, const std::string&,
                                       bool, wxWindow*) override
    {
        log("text entry", title, text);
        return std::nullopt;
    }
    std::optional<std::string> chooseFolder(const std::string& title, const std::string&, wxWindow*) override
    {
        // No text is logged for a folder choice, and the start folder is ignored.
        log("folder choice", title, std::string());
        return std::nullopt;
    }

private:
    static void log(const std::string& kind, const std::string& title, const std::string& text)
    {
        Poco::Logger::get("Sync").warning("No desktop to show a " + kind + ": " + title + ": " + text);
    }
};

InstalledInstance<DesktopPrompts>& installed()
{
    static InstalledInstance<DesktopPrompts> instance;
    return instance;
}

} // namespace

DesktopPrompts& DesktopPrompts::current()
{
    // A static object, so the reference that current hands out outlives any caller.
    static HeadlessPrompts headless;
    return installed().current(headless);
}

void DesktopPrompts::install(std::shared_ptr<DesktopPrompts> prompts)
{
    installed().install(std::move(prompts));
}

} // namespace Ombrix
