#include "Custom.h"

namespace Ombrix::Sync::Custom {

std::string gProductName = "Ombrix";

} // namespace Ombrix::Sync::Custom
