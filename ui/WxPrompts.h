#pragma once

#include "DesktopPrompts.h"

namespace Ombrix {

// The prompts as toolkit dialogs, run modally on the user interface thread: wxMessageDialog for
// messages and questions, wxTextEntryDialog (wxPasswordEntryDialog when secret) for entries and
// wxDirDialog for folders. Tests answer them with the toolkit's modal expectations.
class WxPrompts : public DesktopPrompts {
public:
    void message(const std::string& title, const std::string& text, Icon icon, wxWindow* parent = nullptr) override;
    bool askYesNo(const std::string& title, const std::string& text, wxWindow* parent = nullptr) override;
    std::optional<std::string> askText(const std::string& title, const std::string& text, const std::string& initial,
                                       bool secret, wxWindow* parent = nullptr) override;
    std::optional<std::string> chooseFolder(const std::string& title, const std::string& start,
                                            wxWindow* parent = nullptr) override;
};

} // namespace Ombrix
