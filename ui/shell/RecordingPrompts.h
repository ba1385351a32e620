#pragma once

#include "DesktopPrompts.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ombrix {

// Test stand-in: remembers every prompt and gives the scripted answers in order. Without a
// scripted answer a question gets No and an entry or a folder choice is cancelled.
class RecordingPrompts : public DesktopPrompts {
public:
    enum class Kind { Message, YesNo, Text, Folder };
    struct Prompt {
        Kind kind;
        std::string title;
        std::string text;
        Icon icon = Icon::Information;
        std::string initial;   // entry's initial text or the folder chooser's start
        bool secret = false;
        wxWindow* parent = nullptr;
    };

    void message(const std::string& title, const std::string& text, Icon icon, wxWindow* parent = nullptr) override;
    bool askYesNo(const std::string& title, const std::string& text, wxWindow* parent = nullptr) override;
    std::optional<std::string> askText(const std::string& title, const std::string& text, const std::string& initial,
                                       bool secret, wxWindow* parent = nullptr) override;
    std::optional<std::string> chooseFolder(const std::string& title, const std::string& start,
                                            wxWindow* parent = nullptr) override;

    // Scripted answers, taken by the next questions in order (a yes/no answer by askYesNo, a
    // text or a cancel by askText and chooseFolder).
    void answerYes();
    void answerNo();
    void answerText(const std::string& text);
    void answerCancel();

    std::vector<Prompt> prompts() const;
    std::size_t count() const;
    void clear();

private:
    struct Answer {
        bool yes = false;
        std::optional<std::string> text;
    };
    Answer nextAnswer();

    mutable std::mutex mutex_;
    std::vector<Prompt> prompts_;
    std::deque<Answer> answers_;
};

} // namespace Ombrix
