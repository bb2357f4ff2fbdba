#include "browser/recycle_bin.h"

#include <gtest/gtest.h>

#include <vector>

using namespace browser;

namespace {

// Builds an information record the way Windows writes it.
std::vector<uint8_t> infoRecord(int version, const std::u16string& path, size_t padTo = 0) {
    // Version 1 puts the path at byte 24; version 2 puts a character count at 24 and the path at
    // 28.
    std::vector<uint8_t> r(version == 1 ? 24 : 28, 0);
    r[0] = static_cast<uint8_t>(version);
    r[8] = 0x00;
    // Bytes 8 to 15 hold the size in little-endian order, so 0x10 at byte 9 gives 0x1000, which is
    // 4096.
    r[9] = 0x10;  // original size 4096
    if (version == 2) {
        // The count includes the terminating NUL, so "C:\x.txt" of 8 characters stores 9.
        uint32_t chars = static_cast<uint32_t>(path.size() + 1);
        for (int i = 0; i < 4; ++i) r[24 + i] = static_cast<uint8_t>(chars >> (8 * i));
    }
    // Each UTF-16 unit is written little-endian, low byte first.
    for (char16_t c : path) {
        r.push_back(static_cast<uint8_t>(c));
        r.push_back(static_cast<uint8_t>(c >> 8));
    }
    r.push_back(0);
    r.push_back(0);
    // Zero padding lengthens a record without changing its path.
    if (r.size() < padTo) r.resize(padTo, 0);
    return r;
}

}  // namespace

TEST(RecycleInfo, BothVersionsGiveTheFormerName) {
    std::wstring name;
    auto v1 = infoRecord(1, u"C:\\Users\\ann\\Documents\\report.txt", 544);
    ASSERT_TRUE(parseRecycleInfo(v1.data(), v1.size(), name));
    EXPECT_EQ(name, L"report.txt");
    auto v2 = infoRecord(2, u"D:\\photos\\\u00e9t\u00e9.jpg");
    ASSERT_TRUE(parseRecycleInfo(v2.data(), v2.size(), name));
    EXPECT_EQ(name, L"\u00e9t\u00e9.jpg");
    auto bare = infoRecord(2, u"noslash.doc");
    ASSERT_TRUE(parseRecycleInfo(bare.data(), bare.size(), name));
    EXPECT_EQ(name, L"noslash.doc");
}

TEST(RecycleInfo, RecordsThatGiveNoUsableNameAreSkipped) {
    std::wstring name = L"stale";
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
    } rows[] = {
        {"2047 bytes is read", infoRecord(1, u"C:\\a\\b.txt", 2047), true},
        {"2048 bytes is not", infoRecord(1, u"C:\\a\\b.txt", 2048), false},
        {"path ends in a backslash", infoRecord(2, u"C:\\dir\\"), false},
        {"empty path", infoRecord(1, u""), false},
        {"shorter than the path offset", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}, false},
        {"unknown version", infoRecord(3, u"C:\\x.txt"), false},
        {"name with a colon", infoRecord(2, u"C:\\a:b"), false},
        {"dot-dot", infoRecord(2, u"C:\\x\\.."), false},
    };
    // A refused record must also empty name, which starts as "stale" and keeps earlier results
    // otherwise.
    for (auto& row : rows) {
        EXPECT_EQ(parseRecycleInfo(row.bytes.data(), row.bytes.size(), name), row.ok) << row.what;
        if (!row.ok) {
            EXPECT_TRUE(name.empty()) << row.what;
        }
    }
    // Version 2 whose length runs past the record.
    auto v2 = infoRecord(2, u"C:\\x.txt");
    // A count of 200 characters claims 400 bytes of path, far past this record's end.
    v2[24] = 200;
    EXPECT_FALSE(parseRecycleInfo(v2.data(), v2.size(), name));
}

TEST(RecycleInfo, OnlyTheLeadingMarkerChanges) {
    EXPECT_EQ(recycleDataName(L"$IAB12CD.txt"), L"$RAB12CD.txt");
    EXPECT_EQ(recycleDataName(L"$I$Inner.txt"), L"$R$Inner.txt");
    // The marker counts only at the very start of the name, and lowercase $i is not a marker.
    EXPECT_EQ(recycleDataName(L"x$I.txt"), L"");
    EXPECT_EQ(recycleDataName(L"$i.txt"), L"");
}
