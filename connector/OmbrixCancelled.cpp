/*
 * Defines OmbrixCancelled as a Poco RuntimeException named "Cancelled".
 */
#include "OmbrixCancelled.h"

#include <typeinfo>

namespace Ombrix {

POCO_IMPLEMENT_EXCEPTION(OmbrixCancelled, Poco::RuntimeException, "Cancelled")

} // namespace Ombrix
