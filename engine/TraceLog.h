#pragma once

#include <Poco/Logger.h>

// A trace line whose text is only built when the logger passes trace lines. (POCO's own
// poco_trace compiles away outside debug builds, and these lines are wanted in every build.)
#define OMBRIX_TRACE(logger, msg)                                                                                      \
    do {                                                                                                               \
        if ((logger).trace())                                                                                          \
            (logger).trace(msg);                                                                                       \
    } while (false)
