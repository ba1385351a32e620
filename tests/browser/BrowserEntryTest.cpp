/*
 * Checks how a listing record is shown and what activating it does. BrowserTypeImage picks a type
 * icon from the name and a share icon from isshared, while BrowserEntry turns a record plus the
 * shown folder into an activation kind and a server path.
 */
#include "BrowserEntry.h"
#include "BrowserTypeImage.h"

#include <gtest/gtest.h>

using Ombrix::Sync::BrowserEntry;
using Ombrix::Sync::BrowserTypeImage;
using Activation = BrowserEntry::Activation;

namespace {
RecordMap rec(std::initializer_list<std::pair<const std::string, std::string>> fields)
{
    return std::make_shared<std::map<std::string, std::string>>(fields);
}
// A file record carries only its type and name, which is all forEntry needs.
RecordMap file(const std::string& name) { return rec({{"type", "file"}, {"name", name}}); }
} // namespace

TEST(TypeImage, FirstKnownExtensionAnywhereInTheNameAsciiCaseIgnored)
{
    // A known extension counts after any dot, not only the last one, so notes.pdf.bak is PDF; a
    // bare "pdf" without a dot stays FILE.
    const std::vector<std::pair<std::string, int>> table{
        {"report.doc", BrowserTypeImage::DOCUMENT},  {"a.docx", BrowserTypeImage::DOCUMENT},
        {"deck.PPTX", BrowserTypeImage::PRESENTATION}, {"archive.PDF", BrowserTypeImage::PDF},
        {"notes.pdf.bak", BrowserTypeImage::PDF},    {"report.pdf.txt", BrowserTypeImage::PDF},
        {"sheet.xlsx", BrowserTypeImage::SPREADSHEET}, {"raw.CR2", BrowserTypeImage::PICTURE},
        {"p.jpeg", BrowserTypeImage::PICTURE},       {"x.bmp", BrowserTypeImage::PICTURE},
        // the order of the table decides between two hits
        {"a.pdf.doc", BrowserTypeImage::DOCUMENT},   {"plain.txt", BrowserTypeImage::FILE},
        {"noext", BrowserTypeImage::FILE},           {"\xC3\x89T\xC3\x89.PNG", BrowserTypeImage::PICTURE},
        {"pdf", BrowserTypeImage::FILE},
    };
    for (const auto& [name, image] : table)
        EXPECT_EQ(BrowserTypeImage::forEntry(file(name)), image) << name;
    // A folder gets FOLDER even when its name ends in a known extension.
    EXPECT_EQ(BrowserTypeImage::forEntry(rec({{"type", "dir"}, {"name", "x.pdf"}})), BrowserTypeImage::FOLDER);
}

TEST(TypeImage, ShareStatus)
{
    EXPECT_EQ(BrowserTypeImage::forShare(rec({{"isshared", "public"}})), BrowserTypeImage::PUBLIC);
    EXPECT_EQ(BrowserTypeImage::forShare(rec({{"isshared", "private"}})), BrowserTypeImage::PRIVATE);
    EXPECT_EQ(BrowserTypeImage::forShare(rec({{"isshared", ""}})), BrowserTypeImage::NONE);
    // A missing isshared field is treated like an empty one.
    EXPECT_EQ(BrowserTypeImage::forShare(rec({})), BrowserTypeImage::NONE);
}

TEST(Entry, FoldersOpenByTheirServerPathNotTheirDisplayName)
{
    const auto top = rec({{"type", "dir"}, {"name", "My Files"}, {"path", "/alice"}});
    // A folder with a path field opens at that path, not at its displayed name.
    const auto a = BrowserEntry::activation("", top);
    EXPECT_EQ(a.kind, Activation::Navigate);
    EXPECT_EQ(a.path, "/alice");
    const auto noPath = rec({{"type", "dir"}, {"name", "Sub"}});
    // Without a path field, the shown folder and the name are joined with exactly one slash,
    // whether or not the folder already ends in one.
    EXPECT_EQ(BrowserEntry::activation("/alice/Docs", noPath).path, "/alice/Docs/Sub");
    EXPECT_EQ(BrowserEntry::serverPath("/alice/Docs/", noPath), "/alice/Docs/Sub") << "one separator";
    // A null record activates nothing.
    EXPECT_EQ(BrowserEntry::activation("/x", RecordMap()).kind, Activation::Nothing);
}

TEST(Entry, QuickEditNeedsBothServerFlags)
{
    struct Case {
        const char* quickEdit;
        const char* download;
        Activation expected;
    };
    // Only showquickedit and candownload both set to "1" give QuickEdit; every other mix, empty
    // values included, gives Nothing.
    for (const Case& c : {Case{"1", "1", Activation::QuickEdit}, Case{"1", "0", Activation::Nothing},
                          Case{"0", "1", Activation::Nothing}, Case{"", "", Activation::Nothing}}) {
        const auto f = rec({{"type", "file"}, {"name", "a.txt"}, {"path", "/alice/a.txt"},
                            {"showquickedit", c.quickEdit}, {"candownload", c.download}});
        const auto a = BrowserEntry::activation("/alice", f);
        EXPECT_EQ(a.kind, c.expected) << c.quickEdit << c.download;
        if (c.expected == Activation::QuickEdit) {
            EXPECT_EQ(a.path, "/alice/a.txt");
        }
    }
}
