// Linking the catalog's records under their parents, in both modes, over records made
// here (the cases no volume shows: missing parents, loops of parents, a file id below
// every folder's).
#include <gtest/gtest.h>

#include "filesystems/hfsplus/hfsplus.h"
#include "tests/support/recording_sinks.h"

namespace {

void add(HFSP& p, uint16_t type, uint32_t id, uint32_t parent) {
    HfsCatalogRecord r;
    r.recordType = type;
    r.catalogNodeId = id;
    r.parentId = parent;
    for (char c : std::to_string(id)) r.name.push_back(static_cast<char16_t>(c));
    p.catalogRecords.emplace(id, r);
}

std::vector<int32_t> children(const HFSP& p, uint32_t folder) {
    std::vector<int32_t> out;
    int32_t c = p.catalogRecords.at(folder).firstChild;
    while (c > 0 && out.size() < 100) {
        out.push_back(c);
        c = p.catalogRecords.at(static_cast<uint32_t>(c)).nextSibling;
    }
    return out;
}

}  // namespace

TEST(HfsLink, StandardListsChildrenInDescendingIdOrderAndLeavesMissingParentsOut) {
    HFSP p;
    add(p, 1, 2, 1);
    add(p, 1, 20, 2);
    add(p, 2, 21, 20);
    add(p, 2, 22, 20);
    add(p, 1, 23, 20);
    add(p, 2, 24, 99);  // no such parent
    p.linkRecords();
    EXPECT_EQ(children(p, 20), (std::vector<int32_t>{23, 22, 21}));
    EXPECT_EQ(children(p, 2), (std::vector<int32_t>{20}));
    EXPECT_EQ(p.catalogRecords.at(24).nextSibling, -1);
    EXPECT_EQ(p.catalogRecords.at(21).firstChild, -1);
    EXPECT_FALSE(p.scanIncomplete());
}

// A file has no children: a "file" that live records name as their parent is a folder
// whose type field is damaged, in both modes. It lists them, has no size, and the scan
// counts it as damaged. Stale records alone make no folder of a file.
TEST(HfsLink, AFileRecordWithChildrenIsAFolderWithADamagedType) {
    for (uint8_t deep : {0, 1}) {
        SCOPED_TRACE(deep ? "Deep" : "Standard");
        HFSP p;
        p.deepMode = deep;
        add(p, 1, 2, 1);
        add(p, 2, 20, 2);
        p.catalogRecords.at(20).logicalSize = 3940649674080260;
        add(p, 2, 21, 20);
        add(p, 1, 22, 20);
        add(p, 2, 23, 22);
        add(p, 2, 30, 2);
        add(p, 2, 31, 30);
        p.catalogRecords.at(31).stale = true;
        p.linkRecords();
        const HfsCatalogRecord& folder = p.catalogRecords.at(20);
        EXPECT_EQ(folder.recordType, 1);
        EXPECT_EQ(p.dataForkSize(folder), 0u);
        EXPECT_EQ(children(p, 20), (std::vector<int32_t>{22, 21}));
        EXPECT_EQ(children(p, 22), (std::vector<int32_t>{23}));
        EXPECT_EQ(p.catalogRecords.at(30).recordType, 2);
        EXPECT_EQ(p.unread().text(), L"1 damaged catalog record was found");
    }
}

// Deep mode: each record under the folder its parent id names where that folder was
// found, else under "ORPHAN_ENTRY" (id: the largest + 1); files below the lowest
// folder's id are kept.
TEST(HfsLink, DeepHangsRecordsUnderTheirRealParentsOrTheOrphanFolder) {
    HFSP p;
    p.deepMode = 1;
    add(p, 2, 10, 77);  // below every folder id, parent not found
    add(p, 1, 20, 2);
    add(p, 2, 21, 20);
    add(p, 2, 22, 25);
    add(p, 1, 25, 88);  // parent not found
    add(p, 2, 26, 25);
    add(p, 2, 27, 2);   // top level; the root's own record was not found
    p.linkRecords();
    ASSERT_EQ(p.orphanId, 28);
    const HfsCatalogRecord& orphan = p.catalogRecords.at(28);
    EXPECT_EQ(orphan.wideName(), L"ORPHAN_ENTRY");
    EXPECT_EQ(orphan.parentId, 2u);
    EXPECT_EQ(children(p, 28), (std::vector<int32_t>{25, 10}));
    EXPECT_EQ(children(p, 20), (std::vector<int32_t>{21}));
    EXPECT_EQ(children(p, 25), (std::vector<int32_t>{26, 22}));
    EXPECT_EQ(p.catalogRecords.at(25).parentId, 28u);
    EXPECT_EQ(p.catalogRecords.at(27).nextSibling, -1);

    RecordingTree tree;
    p.tree = &tree;
    p.insertRootItem();
    p.fillTree();
    std::vector<std::wstring> top;
    for (auto id : tree.order) {
        if (tree.items[id].parent == p.rootItem) top.push_back(tree.items[id].text);
    }
    EXPECT_EQ(top, (std::vector<std::wstring>{L"20", L"27", L"ORPHAN_ENTRY"}));
}

TEST(HfsLink, DeepBreaksLoopsOfParentsAtTheOrphanFolder) {
    HFSP p;
    p.deepMode = 1;
    add(p, 1, 30, 31);
    add(p, 1, 31, 30);
    add(p, 2, 32, 31);
    p.linkRecords();
    EXPECT_EQ(children(p, 33), (std::vector<int32_t>{31, 30}));
    EXPECT_EQ(children(p, 31), (std::vector<int32_t>{32}));
}

TEST(HfsLink, DeepWithoutIdsAboveOneMakesNoOrphanFolder) {
    HFSP p;
    p.deepMode = 1;
    add(p, 2, 1, 5);
    p.linkRecords();
    EXPECT_EQ(p.catalogRecords.size(), 1u);
    EXPECT_EQ(p.catalogRecords.at(1).nextSibling, -1);
}
