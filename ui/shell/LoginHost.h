#pragma once

#include "RecordMap.h"

// The stored login as the login dialog reaches it: the application runner's settings.
class LoginHost {
public:
    virtual ~LoginHost() = default;

    virtual bool hasRunner() const = 0;
    // A fresh settings list (empty without a runner).
    virtual RecordList getSettings() = 0;
    // Stores the login of the list's first map and restarts the workers; false when it was not
    // stored (the runner has told the user why).
    virtual bool setSettings(RecordList& settings) = 0;
};
