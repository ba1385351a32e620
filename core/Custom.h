#pragma once

#include <string>

// Branding values the application object sets once from "custom.xml" before any worker starts;
// everyone else only reads them.
namespace Ombrix::Sync::Custom {

// The product name ("Ombrix" unless the branding file names another); alert titles are built on it.
extern std::string gProductName;

} // namespace Ombrix::Sync::Custom
