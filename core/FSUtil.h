#pragma once

#include <string>

// File helpers shared by the sync worker, the runner, the job run and the cloud browser.
// None keeps state; any thread may call them.
namespace Ombrix::Sync {

// Removes a folder with everything below it. False for a missing path, a plain file, a symbolic
// link (neither the link nor its target is touched) and on any error (what was removed stays
// removed). Links inside the tree are removed as links; their targets are never entered.
bool greedyRecursiveWipe(const std::string& path);

// Splits at every "/": name := the last piece, every earlier piece is appended to parent with
// its "/". An empty path changes nothing.
void FSUtilSplitFolder(const std::string& path, std::string& name, std::string& parent);

// Drops one trailing "/" or "\" from a path longer than one character.
std::string FSUtilRemoveEndingSlash(const std::string& path);

// True when the parent folder holds an entry whose name equals the last component byte for byte
// after NFC normalisation of both: Readme.txt is not readme.txt even on a case-folding file
// system, while composed and decomposed accents match. False when the parent cannot be read.
bool caseSensitiveFileExists(const std::string& path);

// The quick part of that test, from the file system's own look-up of the name (and of the name
// with its letters' case turned, which tells a folder that folds case): Present or Absent when
// that settles it, Unsure when only reading the folder can (the name has other spellings, the
// folder folds case, or the look-up failed otherwise). folder ends with "/" or is empty.
enum class NameProbe { Present, Absent, Unsure };
NameProbe probeExactName(const std::string& folder, const std::string& name);

// Makes a tree private to its owner: folders 0700, files 0600 plus the owner's execute bit when
// they had it. Symbolic links are neither changed nor followed. Errors are ignored.
void setCustomPermissions(std::string path);

// A folder that exists keeps its permissions, whoever made it (a data folder chosen in the home
// folder must not become owner-only); a missing one is created with its missing parents, and only
// what was created here is restricted to the owner (0700). False, with the reason, when the folder
// is not there afterwards or a step threw.
bool ensureOwnerFolder(const std::string& path, std::string& error);

// Long-path prefixes exist only on other platforms: an unchanged copy.
std::string getLongPrefix(const std::string& path);

// Other platforms only.
bool isUNCPath(const std::string& path);
bool DeleteDirectoryWin32(const std::string& path, bool recursive);

} // namespace Ombrix::Sync
