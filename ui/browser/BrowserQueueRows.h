#pragma once

#include "CBQueueData.h"

#include <string>

namespace Ombrix::Sync {

// The rows of the Queue pane as text (status, name, full path), and how one queue record changes
// them. The window's list control implements the row access; the rules live here.
class BrowserQueueRows {
public:
    virtual ~BrowserQueueRows() = default;

    // ADD appends a row; REMOVE deletes every row whose full path equals the record's (exactly,
    // byte for byte); SET_STATUS sets the status of every such row. A record that matches no row
    // (cleared meanwhile) and any other op change nothing.
    void apply(const CBQueueData& record);

protected:
    virtual int rowCount() const = 0;
    virtual std::string rowPath(int row) const = 0;
    virtual void appendRow(const std::string& status, const std::string& name, const std::string& path) = 0;
    virtual void removeRow(int row) = 0;
    virtual void setRowStatus(int row, const std::string& status) = 0;
};

} // namespace Ombrix::Sync
