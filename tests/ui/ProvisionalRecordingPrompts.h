/*
 * A Prompts that shows nothing and records each call as a Shown of kind "message", "yesno" or
 * "text", with its message and its title (the caption for text). yesNo returns yes, and textEntry
 * hands out the queued texts front first, then empty strings.
 */
#pragma once
// PROVISIONAL until the desktop layer's recording prompts are merged.
#include "Prompts.h"
#include <deque>
#include <functional>
#include <string>
#include <vector>

class RecordingPrompts : public Prompts {
public:
    struct Shown {
        std::string kind, message, title;
    };
    void message(const std::string& message, const std::string& title, Icon) override
    {
        shown.push_back({"message", message, title});
        if (onPrompt)
            onPrompt();
    }
    bool yesNo(const std::string& message, const std::string& title) override
    {
        shown.push_back({"yesno", message, title});
        if (onPrompt)
            onPrompt();
        return yes;
    }
    std::string textEntry(const std::string& message, const std::string& caption, const std::string&) override
    {
        shown.push_back({"text", message, caption});
        if (onPrompt)
            onPrompt();
        if (texts.empty())
            return std::string();
        std::string t = texts.front();
        texts.pop_front();
        return t;
    }
    std::vector<Shown> shown;
    std::deque<std::string> texts;
    bool yes = true;
    // Runs after the record is appended, so a hook already sees its own prompt in shown.
    std::function<void()> onPrompt;
};
