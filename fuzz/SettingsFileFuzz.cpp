// The reader of the typed key-value files (the settings file "syncclientconfig.xml", the branding
// file, quick edit's information file): a file is read, or refused as a whole, and whatever was
// read writes back and reads again to the same fields, values and types, as every reader of the
// settings relies on when the file is written anew.

#include "VariantRow.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NullChannel.h>
#include <Poco/TemporaryFile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Rig {
    std::filesystem::path folder;
    std::string file;
    Rig()
    {
        Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
        Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
        folder = Poco::TemporaryFile::tempName();
        std::filesystem::create_directories(folder);
        file = (folder / "syncclientconfig.xml").string();
    }
    ~Rig() { std::filesystem::remove_all(folder); }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "settings file reader: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Rig& r = rig();
    {
        std::ofstream out(r.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Ombrix::Data::VariantRow row;
    if (!row.read(r.file)) {
        if (!row.empty())
            broken("a refused file left fields behind");
        return 0;
    }
    for (const auto& [name, field] : row.fields()) {
        field.getString();
        field.getInt();
        field.getInt64();
        field.getUInt64();
        field.getBool();
    }
    // What was read writes back and reads again unchanged.
    std::string text;
    try {
        text = row.toXML();
    } catch (...) {
        broken("a row read from a file cannot be written back");
    }
    Ombrix::Data::VariantRow again;
    std::string error;
    if (!again.fromXML(text, error))
        broken(("a row written back does not read again: " + error).c_str());
    if (again.fields() != row.fields())
        broken("a row written back reads again differently");
    return 0;
}
