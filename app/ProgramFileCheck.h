#pragma once

#include <string>

namespace Ombrix::Sync {

// Whether the desktop's default handler could run a file as a program instead of opening it for
// editing: desktop entries, scripts, executables, installers and the like, told by the name's
// extension or by the first bytes (an ELF or PE header, "#!", a "[Desktop Entry]" group). A file
// handed in from the server is checked here before it is given to the desktop. A file that cannot
// be read counts as a program (it is not opened).
bool couldRunAsProgram(const std::string& path);

} // namespace Ombrix::Sync
