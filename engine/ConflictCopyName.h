#pragma once

#include <string>

namespace Ombrix::Sync {

// The name of a conflict copy of `fileName`: the base name (the name without its last
// extension), "(Conflict_", the device, "_", the time, an optional "-" + counter (from 2) that
// keeps it unique, ")" and the extension. Where that would not fit in a file name, the base is cut
// short at a character boundary (marker, tag and extension stay whole); empty when even those do
// not fit.
std::string conflictCopyName(const std::string& fileName, const std::string& device, const std::string& time,
                             int counter = 1);

// Whether `name` has the form of a conflict copy of `fileName` as conflictCopyName makes it: the
// base name (or, in a name at the length limit, the start of it), "(Conflict_", a tag without ")",
// ")" and the same last extension, in full (a name that merely holds the pattern somewhere is no
// copy). Both names are compared in Unicode
// normal form C.
bool isConflictCopyName(const std::string& name, const std::string& fileName);

} // namespace Ombrix::Sync
