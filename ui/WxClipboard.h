#pragma once

#include "DesktopClipboard.h"

namespace Ombrix {

// The toolkit's clipboard (wxTheClipboard), as Unicode text. User interface thread only.
class WxClipboard : public DesktopClipboard {
public:
    bool setText(const std::string& text) override;
};

} // namespace Ombrix
