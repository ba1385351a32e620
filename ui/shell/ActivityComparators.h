#pragma once

#include <FSActivity.h>

namespace Ombrix::Sync {

// The orders of the activity list's columns: a comes before b when the function says true. Texts
// compare byte-wise (a text that is a prefix of the other comes first).
bool sortActivityByDateAsc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByDateDesc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByTypeAsc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByTypeDesc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByFNAsc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByFNDesc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByMessageAsc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByMessageDesc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByPathAsc(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByPathDesc(const FSActivityPtr& a, const FSActivityPtr& b);

using ActivityOrder = bool (*)(const FSActivityPtr&, const FSActivityPtr&);
// The order of column 0 (When), 1 (What), 2 (Who), 3 (Details) or 4 (Path); null for any other.
ActivityOrder activityOrderFor(int column, bool ascending);

} // namespace Ombrix::Sync
