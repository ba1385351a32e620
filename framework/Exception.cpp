/*
 * Stores the message both in runtime_error, for what(), and for message().
 */
#include "Exception.h"

namespace Ombrix {

Exception::Exception(const std::string& message) : std::runtime_error(message), message_(message)
{
}

} // namespace Ombrix
