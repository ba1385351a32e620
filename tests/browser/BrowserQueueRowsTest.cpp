/*
 * Checks how queue records change the transfer list's rows. An ADD appends a row even when its
 * path is already listed. SET_STATUS and REMOVE act on every row whose path equals the record's
 * byte for byte. A record that matches nothing, or has an unknown op, changes nothing. TextRows
 * backs the row operations that BrowserQueueRows calls with a plain vector, so the rows can be
 * compared directly.
 */
#include "BrowserQueueRows.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// The rows as plain text, as the window's list holds them.
class TextRows : public Ombrix::Sync::BrowserQueueRows {
public:
    using Row = std::array<std::string, 3>; // status, name, full path
    std::vector<Row> rows;

protected:
    int rowCount() const override { return static_cast<int>(rows.size()); }
    // Uses at(), so an out-of-range row index throws instead of reading past the vector.
    std::string rowPath(int row) const override { return rows.at(static_cast<std::size_t>(row))[2]; }
    void appendRow(const std::string& status, const std::string& name, const std::string& path) override
    {
        rows.push_back({status, name, path});
    }
    // Erasing shifts every later row down by one; the tests below remove adjacent twins and the
    // first row to show that no row is skipped.
    void removeRow(int row) override { rows.erase(rows.begin() + row); }
    void setRowStatus(int row, const std::string& status) override { rows.at(static_cast<std::size_t>(row))[0] = status; }
};

// Builds a queue record from op and path. Status and name default to empty, which is all a REMOVE
// or SET_STATUS record needs.
CBQueueData record(int op, const std::string& path, const std::string& status = "", const std::string& name = "")
{
    CBQueueData r;
    r.op = op;
    r.name = name;
    r.path = path;
    r.status = status;
    return r;
}

} // namespace

TEST(QueueRows, TwinRowsAreChangedAndRemovedTogetherWhereverTheyStand)
{
    TextRows q;
    q.apply(record(CBQueueData::ADD, "/a/x.txt", "Starting Upload", "x.txt"));
    q.apply(record(CBQueueData::ADD, "/a/x.txt", "Starting Upload", "x.txt"));
    q.apply(record(CBQueueData::ADD, "/a/y.txt", "Starting Upload", "y.txt"));
    q.apply(record(CBQueueData::ADD, "/a/x.txt", "Starting Upload", "x.txt"));
    ASSERT_EQ(q.rows.size(), 4u);
    EXPECT_EQ(q.rows[0], (TextRows::Row{"Starting Upload", "x.txt", "/a/x.txt"}));

    q.apply(record(CBQueueData::SET_STATUS, "/a/x.txt", "Failed Upload"));
    EXPECT_EQ(q.rows[0][0], "Failed Upload");
    EXPECT_EQ(q.rows[1][0], "Failed Upload");
    EXPECT_EQ(q.rows[2][0], "Starting Upload");
    EXPECT_EQ(q.rows[3][0], "Failed Upload");
    EXPECT_EQ(q.rows[3][1], "x.txt") << "set-status keeps the other columns";

    q.apply(record(CBQueueData::REMOVE, "/a/x.txt", "ignored"));
    // The remaining row is /a/y.txt, the only row whose path differs from the removed one.
    ASSERT_EQ(q.rows.size(), 1u) << "adjacent twins and the last row all go";
    EXPECT_EQ(q.rows[0][2], "/a/y.txt");
}

TEST(QueueRows, RemovingTheFirstRowStillReachesTheRest)
{
    TextRows q;
    q.apply(record(CBQueueData::ADD, "/a/1", "s"));
    q.apply(record(CBQueueData::ADD, "/a/2", "s"));
    q.apply(record(CBQueueData::ADD, "/a/3", "s"));
    q.apply(record(CBQueueData::REMOVE, "/a/1"));
    ASSERT_EQ(q.rows.size(), 2u);
    q.apply(record(CBQueueData::SET_STATUS, "/a/3", "Done"));
    EXPECT_EQ(q.rows[1][0], "Done");
}

TEST(QueueRows, UnmatchedOrUnknownRecordsChangeNothing)
{
    TextRows q;
    q.apply(record(CBQueueData::REMOVE, "/gone")); // after "Clear Queue"
    q.apply(record(CBQueueData::SET_STATUS, "/gone", "Failed Upload"));
    EXPECT_TRUE(q.rows.empty()) << "nothing re-created";
    q.apply(record(CBQueueData::ADD, "/a/\xC3\xA9t\xC3\xA9.txt", "Starting Download", "\xC3\xA9t\xC3\xA9.txt"));
    // Op 7 is none of the known ones. The next two paths differ from the row's only in Unicode
    // composition or in letter case, so none of these three records touches the row.
    q.apply(record(7, "/a/\xC3\xA9t\xC3\xA9.txt", "x"));
    q.apply(record(CBQueueData::SET_STATUS, "/a/e\xCC\x81t\xC3\xA9.txt", "x")); // another Unicode form
    q.apply(record(CBQueueData::SET_STATUS, "/A/\xC3\xA9t\xC3\xA9.txt", "x"));
    ASSERT_EQ(q.rows.size(), 1u);
    EXPECT_EQ(q.rows[0][0], "Starting Download");
    q.apply(record(CBQueueData::REMOVE, "/a/\xC3\xA9t\xC3\xA9.txt"));
    EXPECT_TRUE(q.rows.empty()) << "found again by its exact UTF-8 path";
}
