#include "StatusLineText.h"

#include <Util.h>

namespace Ombrix::Sync {

const std::string StatusLineText::IDLE = "Idle";

std::string StatusLineText::shorten(const std::string& status)
{
    if (status.size() <= MAX_BYTES)
        return status;
    std::size_t cut = MAX_BYTES;
    // A continuation byte (10xxxxxx) at the cut means a character starts before it and does not
    // fit whole: back off to that character's lead byte (at most three steps in valid UTF-8).
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(status[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    return status.substr(0, cut) + "...";
}

std::optional<std::string> StatusLineText::update(const std::string& status)
{
    if (status == last_)
        return std::nullopt;
    last_ = status;
    return shorten(status);
}

std::string StatusLineText::trayLine(bool running, Poco::Int64 files, Poco::Int64 bytes)
{
    if (!running)
        return "Nothing to Report";
    return "Total: " + Ombrix::Util::readableFileSize(bytes, 2) + ", " + std::to_string(files) + " files";
}

} // namespace Ombrix::Sync
