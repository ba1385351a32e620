/*
 * Reads branding values from a file and copies them into the Custom globals. readFile returns
 * false, leaving every field unchanged, when the file is missing, the existence check throws, or
 * VariantRow cannot read it.
 */
#include "ShellBranding.h"

#include "Custom.h"
#include "VariantRow.h"

#include <Poco/File.h>

namespace Ombrix::Sync {

const char* const ShellBranding::kFileName = "custom.xml";

namespace {

void take(const Ombrix::Data::VariantRow& row, const char* key, std::string& value)
{
    // A key that is present replaces the field even when its value is empty; an absent key keeps
    // the default.
    if (const auto* field = row.find(key))
        value = field->getString();
}

} // namespace

bool ShellBranding::readFile(const std::string& path)
{
    // A missing file is the normal case: no error line for it.
    try {
        if (!Poco::File(path).exists())
            return false;
    } catch (...) {
        return false;
    }
    Ombrix::Data::VariantRow row;
    if (!row.read(path))
        return false;
    take(row, "productname", productName);
    take(row, "storedata", storeData);
    take(row, "userdata", userData);
    take(row, "updateurl", updateURL);
    return true;
}

void ShellBranding::publish() const
{
    Custom::gProductName = productName;
    Custom::gStoreData = storeData;
    Custom::gUserData = userData;
    Custom::gUpdateURL = updateURL;
}

} // namespace Ombrix::Sync
