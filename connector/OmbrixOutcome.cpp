/*
 * Gives each outcome a short fixed name for log lines and test output.
 */
#include "OmbrixOutcome.h"

namespace Ombrix {

std::string outcomeName(OmbrixOutcome outcome)
{
    switch (outcome) {
    case OmbrixOutcome::Ok:
        return "ok";
    case OmbrixOutcome::Unauthorized:
        return "unauthorized";
    case OmbrixOutcome::Transport:
        return "transport";
    case OmbrixOutcome::TimedOut:
        return "timed out";
    case OmbrixOutcome::BadReply:
        return "bad reply";
    case OmbrixOutcome::Refused:
        return "refused";
    case OmbrixOutcome::Local:
        return "local";
    case OmbrixOutcome::Incomplete:
        return "incomplete";
    case OmbrixOutcome::Cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; each
    // enumerator returns above.
    return "unknown";
}

} // namespace Ombrix
