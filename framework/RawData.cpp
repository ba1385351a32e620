/*
 * The sized constructor zero-fills size bytes for a caller to write through data().
 */
#include "RawData.h"

namespace Ombrix::Data {

RawData::RawData(std::size_t size) : bytes_(size)
{
}

} // namespace Ombrix::Data
