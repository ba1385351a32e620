#pragma once

#include "AlertConsumer.h"

#include <mutex>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// Notes what the desktop was asked to do, for tests and headless runs.
class RecordingAlertConsumer : public AlertConsumer {
public:
    struct Notice {
        std::string title;
        std::string message;
    };

    void showNotification(const std::string& title, const std::string& message) override;
    void blockLogin() override;
    void blockAndWipe() override;

    std::vector<Notice> notices() const;
    int loginBlocks() const;
    int wipes() const;

private:
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
    int loginBlocks_ = 0;
    int wipes_ = 0;
};

} // namespace Ombrix::Sync
