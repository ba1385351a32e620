#pragma once

#include <string>

// One change to the browser's Queue pane, posted by a transfer (any thread) and applied on the
// main thread. Rows are found again only by the text of their "Full Path" column.
struct CBQueueData {
    enum Op { ADD = 0, REMOVE = 1, SET_STATUS = 2 };

    int op = ADD;        // any other value changes nothing
    std::string name;    // "Name" column (UTF-8)
    std::string path;    // "Full Path" column, and the key of REMOVE and SET_STATUS (UTF-8)
    std::string status;  // "Status" column; read by ADD and SET_STATUS
};
