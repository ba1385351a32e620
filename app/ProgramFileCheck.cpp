#include "ProgramFileCheck.h"

#include <Poco/Path.h>
#include <Poco/String.h>

#include <fstream>
#include <set>

namespace Ombrix::Sync {

namespace {

// Extensions whose usual handler runs, installs or launches the content.
const std::set<std::string>& programExtensions()
{
    static const std::set<std::string> extensions{
        "desktop", "kdelnk", "directory", "sh",   "bash",  "zsh",  "csh",      "ksh",  "tcsh", "fish",
        "command", "run",    "bin",       "out",  "elf",   "so",   "appimage", "flatpak", "flatpakref",
        "snap",    "deb",    "rpm",       "exe",  "com",   "bat",  "cmd",      "msi",  "msp",  "scr",
        "pif",     "cpl",    "vbs",       "vbe",  "jse",   "wsf",  "wsh",      "ps1",  "psm1", "hta",
        "lnk",     "jar",    "jnlp",      "py",   "pyc",   "pyo",  "pyw",      "pyz",  "pl",   "pm",
        "rb",      "php",    "tcl",       "lua",  "awk",   "applescript", "scpt", "app", "xpi", "reg",
        "inf",     "gadget", "application", "ws", "url",   "webloc",
        // Installers a desktop's software centre takes up and runs on opening.
        "flatpakrepo", "ymp", "apk", "pkg", "mpkg", "dmg", "msix", "msixbundle", "appx", "appxbundle"};
    return extensions;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A "[Desktop Entry]" group heading on a line of its own, after blank or comment lines only.
bool isDesktopEntry(const std::string& head)
{
    std::size_t at = 0;
    while (at < head.size()) {
        const std::size_t end = head.find('\n', at);
        std::string line = Poco::trim(head.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (!line.empty() && line[0] != '#')
            return startsWith(line, "[Desktop Entry]") || startsWith(line, "[KDE Desktop Entry]");
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

} // namespace

bool couldRunAsProgram(const std::string& path)
{
    const std::string extension = Poco::toLower(Poco::Path(path).getExtension());
    if (programExtensions().count(extension) != 0)
        return true;

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    std::string head(4096, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    if (in.bad())
        return true;
    head.resize(static_cast<std::size_t>(in.gcount()));
    // A byte-order mark may stand before a script's "#!" for some interpreters.
    const std::string body = startsWith(head, "\xEF\xBB\xBF") ? head.substr(3) : head;
    return startsWith(head, "\x7F" "ELF") || startsWith(head, "MZ") || startsWith(body, "#!") ||
           isDesktopEntry(body);
}

} // namespace Ombrix::Sync
