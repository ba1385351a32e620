#pragma once

namespace Ombrix::Sync {

// The events that worker threads send to the user interface thread.
enum uiEventType {
    CREATE_PROGRESS_DIALOG = 0,
    UPDATE_PROGRESS_DIALOG = 1,
    PULSE_PROGRESS_DIALOG = 2,
    CLOSE_PROGRESS_DIALOG = 3,
    SHOW_NOTIFICATION = 4,
    COPY_CLIPBOARD = 5,
    DEL_CONFIRM = 6,
    SHOW_2FA_DIALOG = 7,
    SHOW_AUTHCODE_TIMEOUT_DIALOG = 8,
    SHOW_FILEBROWSER = 9,
    SHOW_ADVANCED_OPTIONS = 10,
};

} // namespace Ombrix::Sync
