/*
 * Tests VariantRow, a map of named typed fields, in its two stored forms: an XML file and a
 * RawData buffer sized by getSize. awkwardRow builds one row holding every field type, with text
 * chosen to break escaping, whitespace handling and encoding. Tests write that row, read it into a
 * fresh row, and compare them field by field with expectSameRow. File tests also check the written
 * file's permissions, that replacement happens by rename, and that each malformed input makes read
 * return false and leave the row empty.
 */
#include "Exception.h"
#include "RawData.h"
#include "VariantRow.h"

#include "TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using Ombrix::Data::RawData;
using Ombrix::Data::VariantField;
using Ombrix::Data::VariantRow;

namespace {

// Returns the names in a folder, sorted so tests can compare a listing with a fixed vector
// whatever the directory order.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

// Masks with 0777 to keep only the permission bits, dropping the file type, for comparison with
// values such as 0600.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Every type and the texts most likely to break a text file form.
VariantRow awkwardRow()
{
    VariantRow row;
    row["markup"] = "<tag attr=\"v\">a & b</tag> ]]> &amp;";
    row["quotes"] = "\"double\" and 'single'";
    row["lines"] = "line one\nline two\n\n";
    row["windows lines"] = "one\r\ntwo\rthree";
    row["padded"] = "  lead and trail  ";
    row["blank"] = "   ";
    row["newline only"] = "\n";
    row["tab"] = "a\tb";
    row["unicode"] = "Zürich – 東京 🙂";
    // Length 14 keeps the NUL and the text after it.
    row["control"] = std::string("bell\x07 nul\0 end", 14);
    // These bytes are not valid UTF-8, so plain XML text cannot carry them as they are.
    row["not utf8"] = std::string("\xff\xfe\x80 raw");
    row["empty text"] = "";
    row["key with spaces & <marks>"] = "k";
    row["ключ"] = "value";
    row["int"] = -42;
    row["int min"] = INT_MIN;
    row["int64"] = Poco::Int64(-9007199254740993LL);
    row["uint64"] = Poco::UInt64(UINT64_MAX);
    row["true"] = true;
    row["false"] = false;
    // Creates the key with a default, valueless field, whose type must survive the round trip too.
    row["unset"];
    return row;
}

void expectSameRow(const VariantRow& actual, const VariantRow& expected)
{
    // The sizes are compared first, so an extra field in actual is caught even though the loop
    // walks only expected.
    ASSERT_EQ(actual.fields().size(), expected.fields().size());
    for (const auto& [key, field] : expected.fields()) {
        const VariantField* got = actual.find(key);
        ASSERT_NE(got, nullptr) << key;
        EXPECT_EQ(got->type(), field.type()) << key;
        EXPECT_EQ(got->getString(), field.getString()) << key;
        // == compares type as well as value, so an int 1 stored back as an Int64 would fail here.
        EXPECT_TRUE(*got == field) << key;
    }
}

} // namespace

TEST(VariantRowFile, RoundTripsEveryTypeAndAwkwardText)
{
    TestSupport::TempDir dir;
    const VariantRow row = awkwardRow();
    ASSERT_TRUE(row.write(dir / "row.xml"));
    VariantRow back;
    ASSERT_TRUE(back.read(dir / "row.xml"));
    expectSameRow(back, row);
}

TEST(VariantRowFile, WriteIsOwnerOnlyAndLeavesNoTemporaryFile)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "settings.xml";
    TestSupport::writeFile(path, "old");
    // The file starts out world-readable, to show that write sets the mode instead of keeping the
    // old one.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    VariantRow row;
    row["password"] = "not for others";
    ASSERT_TRUE(row.write(path));
    // 0600 means owner read and write only, which matters because the row may hold a password, as
    // here.
    EXPECT_EQ(modeOf(path), 0600u);
    // Only the target remains; no temporary sibling file survives either write.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"settings.xml"});

    ASSERT_TRUE(row.write(path));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"settings.xml"});
}

TEST(VariantRowFile, NewContentReplacesTheFileInsteadOfOverwritingIt)
{
    // A second name for the old file keeps the old bytes: the new file was renamed into place,
    // so a reader or a crash in mid-write never meets a half-written file.
    TestSupport::TempDir dir;
    const std::string path = dir / "row.xml";
    VariantRow first;
    first["v"] = 1;
    ASSERT_TRUE(first.write(path));
    const std::string firstBytes = TestSupport::readFile(path);
    // A hard link to the first file keeps its old inode reachable after the second write.
    ASSERT_EQ(::link(path.c_str(), (dir / "old-link").c_str()), 0);

    VariantRow second;
    second["v"] = 2;
    ASSERT_TRUE(second.write(path));
    EXPECT_EQ(TestSupport::readFile(dir / "old-link"), firstBytes);
    VariantRow back;
    ASSERT_TRUE(back.read(path));
    EXPECT_EQ(back["v"].getInt(), 2);
}

TEST(VariantRowFile, WriteIntoAMissingFolderFails)
{
    TestSupport::TempDir dir;
    VariantRow row;
    row["a"] = 1;
    EXPECT_FALSE(row.write(dir / "no/such/folder/row.xml"));
    // write does not create missing folders.
    EXPECT_FALSE(Poco::File(dir / "no").exists());
}

TEST(VariantRowFile, WriteWithARelativePathLandsInTheWorkingFolder)
{
    TestSupport::TempDir dir;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    VariantRow row;
    row["a"] = 1;
    const bool written = row.write("relative.xml");
    // The working folder is restored before the checks, so a failure cannot leave later tests
    // running inside the temporary folder.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"relative.xml"});
}

TEST(VariantRowFile, BadFilesReadAsFalseWithAnEmptyRow)
{
    TestSupport::TempDir dir;
    VariantRow good;
    good["name"] = "value";
    good["n"] = 5;
    ASSERT_TRUE(good.write(dir / "good.xml"));
    const std::string valid = TestSupport::readFile(dir / "good.xml");
    Poco::File(dir / "a folder").createDirectories();

    struct Case {
        const char* what;
        std::optional<std::string> content;   // none: leave the path as it is
        std::string path;
    };
    // Half of the valid file is XML whose elements are never closed.
    const std::string truncated = valid.substr(0, valid.size() / 2);
    // Each file is rejected as a whole: a wrong root, a missing or unknown type or name, values
    // that do not parse or overflow an int, and any markup or text outside the expected field
    // form.
    const Case cases[] = {
        {"missing", std::nullopt, dir / "missing.xml"},
        {"a folder", std::nullopt, dir / "a folder"},
        {"empty", "", dir / "empty.xml"},
        {"not xml", "name=value\n", dir / "text.xml"},
        {"binary", std::string("\x01\x02\xff\xfe\x00", 5), dir / "binary.xml"},
        {"truncated", truncated, dir / "truncated.xml"},
        {"other root", "<settings><field name=\"a\" type=\"int\">1</field></settings>", dir / "root.xml"},
        {"unknown type", "<row><field name=\"a\" type=\"float\">1.5</field></row>", dir / "type.xml"},
        {"no type", "<row><field name=\"a\">1</field></row>", dir / "notype.xml"},
        {"no name", "<row><field type=\"int\">1</field></row>", dir / "noname.xml"},
        {"bad int", "<row><field name=\"a\" type=\"int\">twelve</field></row>", dir / "badint.xml"},
        {"int overflow", "<row><field name=\"a\" type=\"int\">99999999999</field></row>", dir / "big.xml"},
        {"bad bool", "<row><field name=\"a\" type=\"bool\">maybe</field></row>", dir / "badbool.xml"},
        {"unknown element", "<row><item name=\"a\" type=\"int\">1</item></row>", dir / "elem.xml"},
        {"nested element", "<row><field name=\"a\" type=\"string\">x<b/>y</field></row>", dir / "nested.xml"},
        {"bad encoding", "<row><field name=\"a\" type=\"string\" encoding=\"rot13\">n</field></row>", dir / "enc.xml"},
        {"stray text", "<row>loose<field name=\"a\" type=\"int\">1</field></row>", dir / "stray.xml"},
        {"bad base64", "<row><field name=\"a\" type=\"string\" encoding=\"base64\">!!!*</field></row>", dir / "b64.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content)
            TestSupport::writeFile(c.path, *c.content);
        VariantRow row;
        // A field present before the read shows that a failed read clears the row instead of
        // leaving its old content.
        row["leftover"] = "from before";
        EXPECT_FALSE(row.read(c.path));
        EXPECT_TRUE(row.empty());
    }
}

TEST(VariantRowFile, ExternalEntitiesAreNeverLoaded)
{
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir / "secret.txt", "top secret");
    // The document declares an external entity pointing at a file. Either read refuses the
    // document and leaves the row empty, or the field must not contain that file's text.
    TestSupport::writeFile(dir / "row.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE row [<!ENTITY x SYSTEM \"file://" +
                                                dir.path() + "/secret.txt\">]>\n"
                                                "<row><field name=\"a\" type=\"string\">&x;</field></row>\n");
    VariantRow row;
    if (row.read(dir / "row.xml"))
        EXPECT_EQ(row["a"].getString().find("secret"), std::string::npos);
    else
        EXPECT_TRUE(row.empty());
}

TEST(VariantRowFile, AFieldNameThatCannotBeStoredFailsTheWrite)
{
    TestSupport::TempDir dir;
    // Empty names, control characters and line breaks cannot be stored. write fails, getSize
    // throws, and no file is created.
    for (const std::string& key : {std::string(""), std::string("bad\x01name"), std::string("multi\nline")}) {
        VariantRow row;
        row["good"] = 1;
        row[key] = 2;
        EXPECT_FALSE(row.write(dir / "row.xml"));
        EXPECT_THROW(row.getSize(), Ombrix::Exception);
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(VariantRowFile, OnlyWhatWasWrittenIsReadBack)
{
    TestSupport::TempDir dir;
    VariantRow row;
    row["a"] = "1";
    row["b"] = 1;
    ASSERT_TRUE(row.write(dir / "r.xml"));
    VariantRow back;
    // read replaces the row's content instead of merging into it.
    back["stale"] = 3;
    ASSERT_TRUE(back.read(dir / "r.xml"));
    EXPECT_FALSE(back.hasField("stale"));
    // Types come back exactly as written: the text "1" stays String and the number 1 stays Int.
    EXPECT_EQ(back["a"].type(), VariantField::Type::String);
    EXPECT_EQ(back["b"].type(), VariantField::Type::Int);
    EXPECT_FALSE(back.hasField("c"));
}

TEST(VariantRowRaw, SerialisedFormRestoresTheRow)
{
    const VariantRow row = awkwardRow();
    // The buffer must be exactly getSize bytes long; one byte short makes write throw.
    RawData raw(row.getSize());
    row.write(raw);
    VariantRow back;
    ASSERT_TRUE(back.read(raw));
    expectSameRow(back, row);

    RawData wrongSize(row.getSize() - 1);
    EXPECT_THROW(row.write(wrongSize), Ombrix::Exception);

    RawData garbage(16);
    // Sixteen 'x' bytes are not a serialised row, so read fails and also clears the field set just
    // before.
    std::fill(garbage.data(), garbage.data() + garbage.size(), 'x');
    back["x"] = 1;
    EXPECT_FALSE(back.read(garbage));
    EXPECT_TRUE(back.empty());
}

TEST(VariantField, ConvertsBetweenTypesWhereMeaningful)
{
    struct Case {
        VariantField field;
        std::string text;
        int asInt;
        Poco::Int64 asInt64;
        Poco::UInt64 asUInt64;
        bool asBool;
    };
    // Text converts through its leading number, so " 7 " gives 7, "abc" gives 0, and "true" gives
    // 1. A negative value reads as 0 through getUInt64. A value too large for int reads as 0
    // through getInt rather than as a truncated number. getBool is true for any nonzero value, and
    // a default field reads as "" and 0.
    const Case cases[] = {
        {VariantField("12"), "12", 12, 12, 12, true},
        {VariantField(" 7 "), " 7 ", 7, 7, 7, true},
        {VariantField("abc"), "abc", 0, 0, 0, false},
        {VariantField("true"), "true", 1, 1, 1, true},
        {VariantField("0"), "0", 0, 0, 0, false},
        {VariantField("-3"), "-3", -3, -3, 0, true},
        {VariantField(""), "", 0, 0, 0, false},
        {VariantField(5), "5", 5, 5, 5, true},
        {VariantField(-5), "-5", -5, -5, 0, true},
        {VariantField(Poco::Int64(1) << 40), "1099511627776", 0, Poco::Int64(1) << 40, Poco::UInt64(1) << 40, true},
        {VariantField(Poco::UInt64(UINT64_MAX)), "18446744073709551615", 0, 0, UINT64_MAX, true},
        {VariantField(true), "1", 1, 1, 1, true},
        {VariantField(false), "0", 0, 0, 0, false},
        {VariantField(), "", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(VariantField::typeName(c.field.type()) + std::string(" ") + c.text);
        EXPECT_EQ(c.field.getString(), c.text);
        EXPECT_EQ(c.field.getInt(), c.asInt);
        EXPECT_EQ(c.field.getInt64(), c.asInt64);
        EXPECT_EQ(c.field.getUInt64(), c.asUInt64);
        EXPECT_EQ(c.field.getBool(), c.asBool);
    }
    // Equality compares type too, so int 1 and Int64 1 differ, while a C string and a std::string
    // both make equal String fields.
    EXPECT_TRUE(VariantField(1) != VariantField(Poco::Int64(1)));
    EXPECT_TRUE(VariantField("a") == VariantField(std::string("a")));
    // An unknown type name passed to fromTyped throws.
    EXPECT_THROW(VariantField::fromTyped("double", "1"), Ombrix::Exception);
}
