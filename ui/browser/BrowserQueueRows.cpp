#include "BrowserQueueRows.h"

namespace Ombrix::Sync {

void BrowserQueueRows::apply(const CBQueueData& record)
{
    switch (record.op) {
    case CBQueueData::ADD:
        appendRow(record.status, record.name, record.path);
        break;
    case CBQueueData::REMOVE:
        // The row that moves up into a freed place is looked at next; the end is read afresh.
        for (int row = 0; row < rowCount();) {
            if (rowPath(row) == record.path)
                removeRow(row);
            else
                ++row;
        }
        break;
    case CBQueueData::SET_STATUS:
        for (int row = 0; row < rowCount(); ++row) {
            if (rowPath(row) == record.path)
                setRowStatus(row, record.status);
        }
        break;
    default:
        break;
    }
}

} // namespace Ombrix::Sync
