#pragma once

#include <RecordMap.h>

namespace Ombrix::Sync {

// One folder listing as the server gave it: its entries (one record per file or folder) and its
// meta records (the first carries the folder's own flags, "isroot" and "canupload").
struct FileListing {
    RecordList entries;
    RecordList meta;
};

} // namespace Ombrix::Sync
