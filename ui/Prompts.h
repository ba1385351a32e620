/*
 * Declares the interface for the prompts the user sees: a message box with an icon, a yes/no
 * question and a single text entry.
 */
#pragma once
// PROVISIONAL: replaced by the desktop layer's prompts once merged.
#include <string>

class Prompts {
public:
    enum class Icon { Error, Information, Warning, Question };
    virtual ~Prompts() = default;
    virtual void message(const std::string& message, const std::string& title, Icon icon) = 0;
    // Returns the user's answer, with true meaning yes.
    virtual bool yesNo(const std::string& message, const std::string& title) = 0;
    virtual std::string textEntry(const std::string& message, const std::string& caption, const std::string& initial) = 0;
};
