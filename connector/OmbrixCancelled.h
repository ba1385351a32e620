#pragma once

#include <Poco/Exception.h>

namespace Ombrix {

// Raised inside an operation when its caller's cancel flag goes up.
POCO_DECLARE_EXCEPTION(, OmbrixCancelled, Poco::RuntimeException)

} // namespace Ombrix
