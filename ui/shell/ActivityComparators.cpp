/*
 * Defines the comparators of the activity list's five sortable columns and maps a column index and
 * direction to one of them. Dates compare by their UTC time, types by their integer value, and
 * texts through bytesBefore. Each descending comparator swaps its arguments instead of negating
 * the ascending one. Equal keys therefore give false in both directions, so every comparator is a
 * strict weak order that std::stable_sort can use while keeping equal rows in place.
 */
#include "ActivityComparators.h"

namespace Ombrix::Sync {

namespace {

// std::string's own comparison is byte-wise (char_traits<char> compares as unsigned char).
bool bytesBefore(const std::string& a, const std::string& b) { return a.compare(b) < 0; }

} // namespace

// Both date orders use a strict comparison, so two rows with the same UTC time keep their relative
// order under stable_sort.
bool sortActivityByDateAsc(const FSActivityPtr& a, const FSActivityPtr& b) { return a->date.utcTime() < b->date.utcTime(); }
bool sortActivityByDateDesc(const FSActivityPtr& a, const FSActivityPtr& b) { return a->date.utcTime() > b->date.utcTime(); }
bool sortActivityByTypeAsc(const FSActivityPtr& a, const FSActivityPtr& b) { return int(a->type) < int(b->type); }
bool sortActivityByTypeDesc(const FSActivityPtr& a, const FSActivityPtr& b) { return int(a->type) > int(b->type); }
bool sortActivityByFNAsc(const FSActivityPtr& a, const FSActivityPtr& b) { return bytesBefore(a->friendly, b->friendly); }
bool sortActivityByFNDesc(const FSActivityPtr& a, const FSActivityPtr& b) { return bytesBefore(b->friendly, a->friendly); }
bool sortActivityByMessageAsc(const FSActivityPtr& a, const FSActivityPtr& b) { return bytesBefore(a->message, b->message); }
bool sortActivityByMessageDesc(const FSActivityPtr& a, const FSActivityPtr& b) { return bytesBefore(b->message, a->message); }
bool sortActivityByPathAsc(const FSActivityPtr& a, const FSActivityPtr& b) { return bytesBefore(a->fullPath, b->fullPath); }
bool sortActivityByPathDesc(const FSActivityPtr& a, const FSActivityPtr& b) { return bytesBefore(b->fullPath, a->fullPath); }

// Example: column 2 with ascending false gives sortActivityByFNDesc. Column 5 or -1 gives null,
// and ActivityList::sort then leaves the rows as they are.
ActivityOrder activityOrderFor(int column, bool ascending)
{
    switch (column) {
    case 0:
        return ascending ? sortActivityByDateAsc : sortActivityByDateDesc;
    case 1:
        return ascending ? sortActivityByTypeAsc : sortActivityByTypeDesc;
    case 2:
        return ascending ? sortActivityByFNAsc : sortActivityByFNDesc;
    case 3:
        return ascending ? sortActivityByMessageAsc : sortActivityByMessageDesc;
    case 4:
        return ascending ? sortActivityByPathAsc : sortActivityByPathDesc;
    default:
        return nullptr;
    }
}

} // namespace Ombrix::Sync
