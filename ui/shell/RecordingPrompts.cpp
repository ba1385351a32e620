/*
 * Records every prompt (kind, texts, icon, initial value, secret flag, parent) under a mutex and
 * answers questions from a first-in, first-out script. answerNo and answerCancel queue identical
 * entries, so a queued No given to askText cancels it. A queued text given to askYesNo reads as
 * No.
 */
#include "RecordingPrompts.h"

namespace Ombrix {

void RecordingPrompts::message(const std::string& title, const std::string& text, Icon icon, wxWindow* parent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Messages take no answer, so they leave the scripted queue untouched.
    prompts_.push_back({Kind::Message, title, text, icon, {}, false, parent});
}

bool RecordingPrompts::askYesNo(const std::string& title, const std::string& text, wxWindow* parent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    prompts_.push_back({Kind::YesNo, title, text, Icon::Question, {}, false, parent});
    return nextAnswer().yes;
}

std::optional<std::string> RecordingPrompts::askText(const std::string& title, const std::string& text,
                                                     const std::string& initial, bool secret, wxWindow* parent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    prompts_.push_back({Kind::Text, title, text, Icon::Question, initial, secret, parent});
    return nextAnswer().text;
}

std::optional<std::string> RecordingPrompts::chooseFolder(const std::string& title, const std::string& start,
                                                          wxWindow* parent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A folder choice has no body text; its start folder is stored in initial.
    prompts_.push_back({Kind::Folder, title, std::string(), Icon::Question, start, false, parent});
    return nextAnswer().text;
}

void RecordingPrompts::answerYes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({true, std::nullopt});
}

void RecordingPrompts::answerNo()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({false, std::nullopt});
}

void RecordingPrompts::answerText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // yes stays false, so a text answer taken by askYesNo counts as No.
    answers_.push_back({false, text});
}

void RecordingPrompts::answerCancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({false, std::nullopt});
}

std::vector<RecordingPrompts::Prompt> RecordingPrompts::prompts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return prompts_;
}

std::size_t RecordingPrompts::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return prompts_.size();
}

void RecordingPrompts::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    prompts_.clear();
    // Unused answers are dropped too, so an old script cannot answer later prompts.
    answers_.clear();
}

// Callers already hold the mutex. An empty queue yields the default Answer: No, and no text, which
// is a cancel.
RecordingPrompts::Answer RecordingPrompts::nextAnswer()
{
    if (answers_.empty())
        return Answer{};
    Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

} // namespace Ombrix
