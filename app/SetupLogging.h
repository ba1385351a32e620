#pragma once

#include <string>

namespace Ombrix::Sync {

// The priority a "loglevel" word sets: "fatal" 1 ... "debug" 7; any other word, "trace"
// included, 8 (trace).
int logPriorityFromWord(const std::string& word);

// Sends every logger of the process (those already obtained included) through one rotating file,
// logFolder + "/syncclient.log", at the word's priority. The file is private to the user (0600).
// Throws nothing: when the file cannot be written the run goes on without a log.
void setupLogging(const std::string& logFolder, const std::string& level);

} // namespace Ombrix::Sync
