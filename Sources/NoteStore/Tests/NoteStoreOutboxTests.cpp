// The outbox on its own: which transaction of which note goes next, and what a queued one holds back.
#include <gtest/gtest.h>

#include "VDNoteStoreOutbox.h"

namespace {

VDStoreTransactionPtr transaction(std::int64_t rowId, const std::string& noteId, std::int64_t timestamp) {
    auto t = std::make_shared<VDStoreTransaction>();
    t->setRowId(rowId);
    t->setNoteId(noteId);
    t->setTimestamp(timestamp);
    t->setType(VDStoreTransactionTypeSetAnnotation);
    return t;
}

std::vector<std::int64_t> rowIds(const std::vector<VDStoreTransactionPtr>& transactions) {
    std::vector<std::int64_t> ids;
    for (const auto& t : transactions) {
        ids.push_back(t->rowId());
    }
    return ids;
}

TEST(NoteStoreOutbox, NextTakesTheOldestOfEachNoteWithoutAQueuedOne) {
    VDNoteStoreOutbox outbox;
    // Row order and time order differ on purpose: time decides, rows only break ties.
    for (const auto& t : {transaction(1, "a", 30), transaction(2, "a", 10), transaction(3, "b", 20),
                          transaction(4, "b", 20), transaction(5, "c", 5), transaction(6, "d", 40)}) {
        outbox.add(t);
    }
    EXPECT_EQ(rowIds(outbox.nextToQueue(10)), (std::vector<std::int64_t>{5, 2, 3, 6}));
    EXPECT_EQ(rowIds(outbox.nextToQueue(2)), (std::vector<std::int64_t>{5, 2}));
    EXPECT_EQ(rowIds(outbox.pendingForNote("a")), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(rowIds(outbox.pendingForNote("b", {3})), (std::vector<std::int64_t>{4}));

    // A queued transaction holds its note back, and is queued once only.
    const auto queued = outbox.pending().at(5);
    EXPECT_TRUE(outbox.markQueued(queued));
    EXPECT_FALSE(outbox.markQueued(queued));
    EXPECT_TRUE(outbox.isQueued(queued));
    EXPECT_EQ(rowIds(outbox.nextToQueue(10)), (std::vector<std::int64_t>{2, 3, 6}));

    // Removal takes it from both; a renamed note's transactions answer to the new identifier.
    outbox.remove(5);
    EXPECT_FALSE(outbox.isPending(queued));
    EXPECT_EQ(outbox.queuedCount(), 0u);
    outbox.renameNote("a", "A");
    EXPECT_TRUE(outbox.pendingForNote("a").empty());
    EXPECT_EQ(rowIds(outbox.pendingForNote("A")), (std::vector<std::int64_t>{2, 1}));
}

} // namespace
