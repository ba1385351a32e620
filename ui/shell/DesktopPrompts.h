#pragma once

#include <memory>
#include <optional>
#include <string>

class wxWindow;

namespace Ombrix {

// The questions and messages the windows put to the user, behind an interface so that the
// decision logic of a window runs without any window: tests install a RecordingPrompts and
// script the answers. Texts are UTF-8. A null parent means a free-standing box.
class DesktopPrompts {
public:
    enum class Icon { Information, Warning, Error, Question, None };

    virtual ~DesktopPrompts() = default;

    // A message box with one OK button.
    virtual void message(const std::string& title, const std::string& text, Icon icon,
                         wxWindow* parent = nullptr) = 0;
    // Yes and No buttons with the question icon: true for Yes, false for No or a closed box.
    virtual bool askYesNo(const std::string& title, const std::string& text, wxWindow* parent = nullptr) = 0;
    // A one-line text (masked when secret); nothing when cancelled.
    virtual std::optional<std::string> askText(const std::string& title, const std::string& text,
                                               const std::string& initial, bool secret,
                                               wxWindow* parent = nullptr) = 0;
    // A folder, starting at `start`; nothing when cancelled.
    virtual std::optional<std::string> chooseFolder(const std::string& title, const std::string& start,
                                                    wxWindow* parent = nullptr) = 0;

    // The prompts in force: the installed ones, else a headless stand-in that logs each prompt
    // and answers No / Cancel (a program without a desktop never agrees to anything).
    static DesktopPrompts& current();
    // Installs for the whole process; null goes back to the headless stand-in. An object once
    // installed stays alive until the process ends.
    static void install(std::shared_ptr<DesktopPrompts> prompts);
};

} // namespace Ombrix
