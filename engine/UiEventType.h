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
    SHOW_ADVANCED_OPTIONS_DIALOG = 10,
};

// The number of a SHOW_NOTIFICATION event. A share-link request ends with one of the two
// share-link kinds and the file's name as the text (the created link itself travels before it
// as COPY_CLIPBOARD); an empty text with the created kind also reads as a failure, which is how
// a caller without the name reports one.
enum uiNotificationKind {
    NOTICE_PLAIN = 0,
    NOTICE_SHARE_LINK_CREATED = 1,
    NOTICE_SHARE_LINK_FAILED = 2,
};

} // namespace Ombrix::Sync
