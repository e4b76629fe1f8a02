/*
 * Moves notes from a store's spotlight table into the system search index, one batch per call. A
 * batch is read on the database queue and split into notes to index and notes to remove. A
 * background task then collects thumbnails through the main queue and hands both sets to the
 * index, whose callbacks write the outcome back to the table. Rows change only after the index
 * accepts them, so a refused batch is offered again. Invalidation raises a flag on the store that
 * batches check, then clears the table and withdraws the domain.
 */
#include "VDNotesControllerSpotlightIndexing.h"

#include <algorithm>
#include <ctime>

#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "NoteStoreConstants.h"
#include "VDNoteStoreSyncing.h"

namespace {

// The start of the local day 15 calendar days before now: rows indexed before it are offered again.
fnd::Date reindexCutOff() {
    std::time_t now = static_cast<std::time_t>(fnd::Date::now().unixTime());
    std::tm local{};
    localtime_r(&now, &local);
    // May go to zero or below; mktime normalizes it into the previous month. On 10 March of a
    // common year, 10 - 15 = -5 becomes 23 February.
    local.tm_mday -= 15;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Minus one makes mktime work out daylight saving for the target day. Keeping today's flag
    // could shift the result by an hour when the clocks changed within the 15 days.
    local.tm_isdst = -1;
    return fnd::Date::fromUnixTime(static_cast<double>(std::mktime(&local)));
}

// Builds the bound-parameter list of an SQL "in (...)" clause, so that ids are bound and not
// pasted into the statement: 3 gives "?, ?, ?". The number of arguments bound for the list must
// equal count.
std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "?" : ", ?";
    }
    return text;
}

std::optional<fnd::Date> dateColumn(const fnd::SQLiteRow& row, const char* column) {
    // NULL has to stay distinct from a date: a null requestDate means that no request is pending,
    // while 0 would read as the start of 1970.
    if (row.isNull(column)) {
        return std::nullopt;
    }
    return fnd::Date::fromUnixTime(row.doubleForColumn(column));
}

struct SpotlightRowIds {
    std::int64_t rowId;
    std::string storeId;
};

// The row id and store id of a row of the spotlight table; a row without either breaks the table's invariants.
SpotlightRowIds spotlightRowIds(const fnd::SQLiteRow& row) {
    const std::int64_t rowId = row.integerForColumn("rowId");
    const auto storeId = row.stringForColumn("storeId");
    if (rowId == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "rowId == 0");
    }
    if (!storeId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeId == ((void *)0)");
    }
    return {rowId, *storeId};
}

// Picks one title out of the translations: the first of the user's preferred languages that has
// one, else the first language in key order, else the bare store name when there are no
// translations at all.
std::string preferredTitle(const VDNoteStore& store) {
    const auto titles = vd_spotlightLocalizedStoreString(store);
    for (const auto& language : fnd::Bundle::main()->preferredLocalizations()) {
        auto it = titles.find(language);
        if (it != titles.end()) {
            return it->second;
        }
    }
    return titles.empty() ? store.name() : titles.begin()->second;
}

using ItemTable = std::map<std::string, std::shared_ptr<VDNoteSpotlightItem>>;

} // namespace

std::shared_ptr<VDNoteSpotlightItem>
VDNoteSpotlightItem::spotlightItemToIndexForStoreType(const std::string& storeType, const std::string& storeId,
                                                      std::int64_t rowId, std::optional<fnd::Date> requestDate) {
    return std::make_shared<VDNoteSpotlightItem>(storeType, storeId, rowId, requestDate);
}

// The identifier is built from the members, since the parameters have been moved from by then.
// This relies on spotlightIdentifier_ being declared after storeType_ and storeId_ in the class,
// as members are initialized in declaration order.
VDNoteSpotlightItem::VDNoteSpotlightItem(std::string storeType, std::string storeId, std::int64_t rowId,
                                         std::optional<fnd::Date> requestDate)
    : storeType_(std::move(storeType)), storeId_(std::move(storeId)), rowId_(rowId), requestDate_(requestDate),
      spotlightIdentifier_(storeType_ + "@" + storeId_) {}

// Indexing stamps this string on the items and invalidation withdraws by it, so both must get the
// same value. If it changed between the two, items filed under the former domain would stay in the
// index.
std::string vd_spotlightIndexingDomain(const VDNoteStore& store) {
    return "notestore_" + fnd::asciiLowercased(store.name());
}

// Looks the key up in each localization's string table and skips languages that lack the table or
// the key, so the result may be empty. A null bundle also gives an empty map.
std::map<std::string, std::string> vd_localizedStringDictionaryForKey(const std::string& key, const std::string& table,
                                                                      const std::shared_ptr<fnd::Bundle>& bundle) {
    std::map<std::string, std::string> result;
    if (!bundle) {
        return result;
    }
    const auto development = bundle->objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
    for (const auto& language : bundle->localizations()) {
        auto strings = bundle->stringTable(table, language);
        if (!strings) {
            continue;
        }
        auto it = strings->find(key);
        if (it == strings->end()) {
            continue;
        }
        // "Base" is not a language code, so its text is filed under the development region, or
        // "en" when the bundle names none. If that language also has its own table, the one listed
        // later overwrites the other.
        const std::string code =
            language == "Base" ? (development.isString() ? development.stringValue() : std::string("en")) : language;
        result[code] = it->second;
    }
    return result;
}

std::map<std::string, std::string> vd_spotlightLocalizedStoreString(const VDNoteStore& store) {
    // Read from the bundle once, on the first call, and shared by all stores; initialization of a
    // local static is thread-safe in C++.
    static const auto noteWords = vd_localizedStringDictionaryForKey("Note", "translate", fnd::Bundle::main());
    const auto key = store.localizedNameKey();
    const auto names = key.empty() ? std::map<std::string, std::string>{}
                                   : vd_localizedStringDictionaryForKey(key, "translate", fnd::Bundle::main());
    std::map<std::string, std::string> titles;
    // The languages come from the translations of "Note" alone; a store name translated into
    // another language is dropped. With "Note" in en and fr, a store named Books and the single
    // translation fr "Livres", the titles are "Note (Books)" and "Note (Livres)".
    for (const auto& [language, word] : noteWords) {
        auto it = names.find(language);
        titles[language] = word + " (" + (it != names.end() ? it->second : store.name()) + ")";
    }
    return titles;
}

// Tags {"beta", "Alpha"} with annotation "x" give "Alpha, beta — x". With one part missing the
// other stands alone without the dash, and with neither the result is empty.
std::string vd_spotlightContentDescription(const VDTagSet& tags, const std::optional<std::string>& annotation) {
    std::vector<std::string> sorted(tags.begin(), tags.end());
    // Compares lower-cased copies so that capitals don't sort ahead of small letters. Tags that
    // differ only in case compare equal, and the stable sort leaves them in the set's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return fnd::asciiLowercased(a) < fnd::asciiLowercased(b);
    });
    std::string joined;
    for (const auto& tag : sorted) {
        joined += (joined.empty() ? "" : ", ") + tag;
    }
    const bool hasAnnotation = annotation && !annotation->empty();
    if (joined.empty()) {
        return hasAnnotation ? *annotation : std::string();
    }
    return hasAnnotation ? joined + " \u2014 " + *annotation : joined;
}

void vd_invalidateSpotlightIndexing(VDNoteStore& store,
                                    std::function<void(const std::optional<fnd::Error>& error)> completion) {
    // Set before the background work is queued, so that a batch starting from now on stops at its
    // first check, and one still waiting for thumbnails skips its calls to the index.
    store.setSpotlightIndexingInvalidated(true);
    const std::string name = store.name();
    EXLogVerbose("SPOTLIGHT (%s) - invalidate spotlight indexing began", name.c_str());
    // The work outlives this call, so it needs an owning pointer and not the reference. The store
    // must therefore already be held by a shared_ptr.
    auto self = store.shared_from_this();
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([self, name, completion] {
        self->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
            // A failure here is logged and the withdrawal from the index still goes ahead. The
            // completion reports the index's error alone.
            if (!db.executeUpdate("DELETE FROM spotlight")) {
                EXLogError("SPOTLIGHT (%s) - invalidate spotlight indexing failed %s", name.c_str(),
                           db.lastError().description().c_str());
            }
        });
        sys::SearchableIndex().deleteSearchableItemsWithDomainIdentifiers(
            {vd_spotlightIndexingDomain(*self)}, [name, completion](const std::optional<fnd::Error>& error) {
                if (error) {
                    EXLogError("SPOTLIGHT (%s) - Spotlight Framework error while invalidating spotlight %s",
                               name.c_str(), error->description().c_str());
                }
                EXLogVerbose("SPOTLIGHT (%s) - invalidate spotlight indexing completed", name.c_str());
                if (completion) {
                    fnd::DispatchQueue::main()->async([completion, error] { completion(error); });
                }
            });
    });
}

namespace {

// One batch of the "spotlight" table: the notes to index (with their searchable items, thumbnails still missing)
// and those to remove from the index, by store identifier.
struct IndexingBatch {
    // Counts the rows read, whichever table they end up in. Zero is the sign that nothing is
    // pending, which ends the caller's repetition.
    std::int64_t rowCount = 0;
    // Both tables are held by shared_ptr, so copying the batch or capturing a table in a callback
    // shares the items and does not duplicate them.
    std::shared_ptr<ItemTable> toIndex = std::make_shared<ItemTable>();
    std::shared_ptr<ItemTable> toDelete = std::make_shared<ItemTable>();
};

// The searchable item of a reference row, or nullopt when the note has neither tags nor annotation (it leaves the
// index).
std::optional<sys::SearchableItem> searchableItemForEntry(const VDNoteEntry& entry, const VDTagSet& tags,
                                                          const VDNoteSpotlightItem& item, const std::string& domain,
                                                          const std::string& title, fnd::Date batchDate) {
    const fnd::Value entryValue(entry);
    const auto& annotationValue = entryValue["annotation"];
    std::optional<std::string> annotation;
    // An empty annotation counts as none; a note without tags whose annotation was cleared thus
    // leaves the index.
    if (annotationValue.isString() && !annotationValue.stringValue().empty()) {
        annotation = annotationValue.stringValue();
    }
    if (tags.empty() && !annotation) {
        return std::nullopt;
    }
    sys::SearchableItem searchable;
    searchable.uniqueIdentifier = item.spotlightIdentifier();
    searchable.domainIdentifier = domain;
    auto& attributes = searchable.attributeSet;
    attributes.contentType = "public.data";
    attributes.title = title;
    attributes.contentDescription = vd_spotlightContentDescription(tags, annotation);
    attributes.keywords.assign(tags.begin(), tags.end());
    if (const auto* created = entryValue["creationDate"].getDate()) {
        attributes.contentCreationDate = *created;
    }
    // One timestamp, taken before the rows are read, serves the whole batch.
    attributes.metadataModificationDate = batchDate;
    attributes.customAttributes[VDSpotlightAppNameAttribute] = "Vindel";
    return searchable;
}

// Reads the next batch of requested or outdated rows on the database queue; nullopt with the error when the query
// fails.
std::optional<IndexingBatch> readIndexingBatch(VDNoteStore& store, std::optional<fnd::Error>* failure) {
    // Sorts up to VDSpotlightBatchSize rows into the two tables. An empty batch is a success with
    // rowCount 0; nullopt is kept for a failed query, the one case in which failure is written.
    const std::string name = store.name();
    const std::string type = store.type();
    const std::string title = preferredTitle(store);
    const std::string domain = vd_spotlightIndexingDomain(store);
    const fnd::Date batchDate = fnd::Date::now();
    IndexingBatch batch;
    bool read = store.databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        // A row with a pending request qualifies whatever its updatedDate. One with neither date
        // is not picked, since comparing NULL in SQL is not true. Higher row ids come first, so
        // recently added rows go ahead of older ones.
        auto rows = db.executeQuery(
            "SELECT * FROM spotlight WHERE requestDate IS NOT NULL OR updatedDate < ? ORDER BY rowId DESC LIMIT ?",
            {fnd::Value(reindexCutOff()), fnd::Value(VDSpotlightBatchSize)});
        if (!rows) {
            *failure = db.lastError();
            EXLogError("SPOTLIGHT (%s) - check-up failed %s", name.c_str(), (*failure)->description().c_str());
            return false;
        }
        for (const auto& row : *rows) {
            ++batch.rowCount;
            const auto [rowId, storeId] = spotlightRowIds(row);
            auto item = VDNoteSpotlightItem::spotlightItemToIndexForStoreType(type, storeId, rowId,
                                                                              dateColumn(row, "requestDate"));
            fnd::Error lookupError;
            lookupError.code = 0;
            const std::int64_t referenceRow = VDNoteRows::referenceRowIdForStoreId(storeId, db, &lookupError);
            // Row 0 sends the note to toDelete, whether the note is gone or the lookup reported an
            // error. The two differ only in the log, and a non-empty error domain is what tells
            // them apart.
            if (referenceRow == 0) {
                if (!lookupError.domain.empty()) {
                    EXLogError("SPOTLIGHT (%s) - failed to retrieve row id for store id %s (%s)", name.c_str(),
                               storeId.c_str(), lookupError.description().c_str());
                }
                (*batch.toDelete)[storeId] = item;
                continue;
            }
            fnd::Error readError;
            auto entry = VDNoteRows::entryForRowId(referenceRow, db, &readError);
            // Tags are read only when the entry was found, so an error from the first read is not
            // overwritten by the second. The single check below then covers both reads.
            auto tags = entry ? VDNoteRows::tagsForRowId(referenceRow, db, &readError) : VDTagSet{};
            if (!readError.domain.empty()) {
                EXLogError("SPOTLIGHT (%s) - failed to retrieve note/tags for row id %lld (%s)", name.c_str(),
                           static_cast<long long>(referenceRow), readError.description().c_str());
                (*batch.toDelete)[storeId] = item;
                continue;
            }
            // No entry and no error, although the row id was just found in the same database
            // block, contradicts the lookup, so it raises and does not count as a deletion.
            if (!entry) {
                throw fnd::Exception(fnd::kInvalidArgumentException, "noteEntry == ((void *)0)");
            }
            // The item's presence decides the table: nullopt means there is nothing to search for,
            // so the note goes to toDelete. Items in toIndex therefore always hold a value, which
            // submitIndexingBatch relies on when it dereferences them.
            item->searchableItem = searchableItemForEntry(*entry, tags, *item, domain, title, batchDate);
            (*(item->searchableItem ? batch.toIndex : batch.toDelete))[storeId] = item;
        }
        return true;
    });
    return read ? std::optional<IndexingBatch>(std::move(batch)) : std::nullopt;
}

// Asks for the thumbnails of the notes to index on the main queue and gives what has come when the wait ends.
std::map<std::string, fnd::Data> fetchThumbnails(const VDNoteStorePtr& store, const ItemTable& toIndex,
                                                 double timeout) {
    // Shared by the callbacks and the waiting thread. It lives on the heap, as does the group,
    // because callbacks may still arrive after the wait timed out and this function returned.
    struct Thumbnails {
        std::mutex mutex;
        std::map<std::string, fnd::Data> data;
    };
    auto thumbnails = std::make_shared<Thumbnails>();
    auto fetched = std::make_shared<fnd::DispatchGroup>();
    for (const auto& [storeId, item] : toIndex) {
        // Entered before the block is queued, so the wait can't end ahead of work not yet started.
        // Each enter needs exactly one leave: either where the note is missing or in the retrieval
        // callback.
        fetched->enter();
        fnd::DispatchQueue::main()->async([store, thumbnails, fetched, id = storeId] {
            auto note = store->noteWithStoreId(id);
            if (!note) {
                fetched->leave();
                return;
            }
            store->retrieveResourceDataForNote(
                note, VDNoteStoreResourceTypeThumbnail, true,
                [thumbnails, fetched, id](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) {
                    // A failed retrieval is not reported: the note is simply indexed without a
                    // thumbnail.
                    if (data) {
                        std::lock_guard lock(thumbnails->mutex);
                        thumbnails->data[id] = *data;
                    }
                    fetched->leave();
                });
        });
    }
    // Blocks until the main queue has run the blocks above, so this must not be called on the main
    // queue: the wait would hold up the very work it waits for until the time ran out.
    if (!fetched->wait(timeout)) {
        EXLogWarning("SPOTLIGHT (%s) - thumbnails did not come in time", store->name().c_str());
    }
    // The lock is needed even after the wait, since late callbacks may still be writing. The
    // caller gets a copy that they can't touch.
    std::lock_guard lock(thumbnails->mutex);
    return thumbnails->data;
}

// After the index took the items: their rows are marked updated, and the requests this batch answered are cleared
// (a newer request of the same note stays pending).
void markIndexed(VDNoteStore& store, const ItemTable& toIndex, const std::vector<std::string>& indexedIds) {
    store.databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        // The first statement binds the date ahead of the ids, while the second binds the ids
        // alone, hence two lists filled in step.
        fnd::SQLiteArguments arguments{fnd::Value(fnd::Date::now())};
        fnd::SQLiteArguments ids;
        for (const auto& id : indexedIds) {
            arguments.emplace_back(id);
            ids.emplace_back(id);
        }
        const std::string list = placeholders(indexedIds.size());
        (void)db.executeUpdate("UPDATE spotlight SET updatedDate = ? WHERE storeId in (" + list + ")", arguments);
        auto rows = db.executeQuery("SELECT * FROM spotlight WHERE storeId in (" + list + ")", ids);
        if (!rows) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
            return;
        }
        fnd::SQLiteArguments done;
        for (const auto& row : *rows) {
            const auto [rowId, storeId] = spotlightRowIds(row);
            const auto requested = dateColumn(row, "requestDate");
            auto it = toIndex.find(storeId);
            // Compares the request date now in the table with the one read for the batch. Read as
            // 1000.0 and still 1000.0, the request is answered and cleared; if the note was
            // requested again at 1005.0, the difference of 5 keeps it pending for a later batch.
            // Rows picked only for their age have no request to clear, and the new updatedDate is
            // enough.
            if (requested && it != toIndex.end() && it->second->requestDate() &&
                std::abs(requested->unixTime() - it->second->requestDate()->unixTime()) < 1e-6) {
                done.emplace_back(rowId);
            }
        }
        if (!done.empty()) {
            (void)db.executeUpdate(
                "UPDATE spotlight SET requestDate = NULL WHERE rowId in (" + placeholders(done.size()) + ")", done);
        }
    });
}

// The first error of the index's calls of one batch, and the wait for all of them.
struct IndexCalls {
    std::mutex mutex;
    std::optional<fnd::Error> error;
    std::shared_ptr<fnd::DispatchGroup> group = std::make_shared<fnd::DispatchGroup>();

    // Called from the index's callbacks, hence the lock. If both calls fail, the error stored last
    // is the one returned.
    void fail(const fnd::Error& failure) {
        std::lock_guard lock(mutex);
        error = failure;
    }
};

// Hands the batch to the system index (items with the thumbnails that came, and removals) and records what it
// took in the table; returns the index's error, or a time-out.
std::optional<fnd::Error> submitIndexingBatch(const VDNoteStorePtr& self, const IndexingBatch& batch,
                                              const std::map<std::string, fnd::Data>& thumbnails, double timeout) {
    const std::string name = self->name();
    std::vector<sys::SearchableItem> items;
    std::vector<std::string> indexedIds;
    for (const auto& [storeId, item] : *batch.toIndex) {
        // A copy, so that adding the thumbnail leaves the batch's shared item unchanged.
        auto searchable = *item->searchableItem;
        auto it = thumbnails.find(storeId);
        if (it != thumbnails.end()) {
            searchable.attributeSet.thumbnailData = it->second;
        }
        items.push_back(std::move(searchable));
        indexedIds.push_back(storeId);
    }
    std::vector<std::string> deletedIdentifiers;
    std::vector<std::string> deletedIds;
    for (const auto& [storeId, item] : *batch.toDelete) {
        deletedIdentifiers.push_back(item->spotlightIdentifier());
        deletedIds.push_back(storeId);
    }

    sys::SearchableIndex index;
    auto calls = std::make_shared<IndexCalls>();
    // The flag is checked again because the store may have been invalidated during the wait for
    // thumbnails. Adding items now could put them back into a domain that was just withdrawn.
    if (!items.empty() && !self->spotlightIndexingInvalidated()) {
        calls->group->enter();
        // Taken before the items are moved into the call; the log line in the callback needs it.
        const std::size_t count = items.size();
        index.indexSearchableItems(std::move(items), [self, name, toIndex = batch.toIndex, indexedIds, count,
                                                      calls](const std::optional<fnd::Error>& error) {
            if (error) {
                EXLogError("SPOTLIGHT (%s) - Spotlight Framework error while updating indexing %s", name.c_str(),
                           error->description().c_str());
                calls->fail(*error);
            } else {
                EXLogVerbose("SPOTLIGHT (%s) - updated %lu items", name.c_str(), static_cast<unsigned long>(count));
                // Must come before the leave below. The wait ends with the last leave and the
                // caller may then ask for the next batch, which would read the same rows again if
                // they weren't yet marked.
                markIndexed(*self, *toIndex, indexedIds);
            }
            calls->group->leave();
        });
    }
    if (!deletedIdentifiers.empty() && !self->spotlightIndexingInvalidated()) {
        calls->group->enter();
        const std::size_t count = deletedIdentifiers.size();
        index.deleteSearchableItemsWithIdentifiers(
            std::move(deletedIdentifiers),
            [self, name, deletedIds, count, calls](const std::optional<fnd::Error>& error) {
                if (error) {
                    EXLogError("SPOTLIGHT (%s) - Spotlight Framework error while deleting indexed items %s",
                               name.c_str(), error->description().c_str());
                    calls->fail(*error);
                } else {
                    EXLogVerbose("SPOTLIGHT - DELETED %lu ITEMS", static_cast<unsigned long>(count));
                    // Rows go only once the index has confirmed the removal; after an error they
                    // stay and a later batch retries them. As above, the table is written before
                    // the group is left.
                    self->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
                        fnd::SQLiteArguments ids(deletedIds.begin(), deletedIds.end());
                        (void)db.executeUpdate(
                            "DELETE FROM spotlight WHERE storeId in (" + placeholders(ids.size()) + ")", ids);
                    });
                }
                calls->group->leave();
            });
    }
    // One wait covers both calls. On a time-out the callbacks may still run and update the table
    // later, which is why they own the store, the ids and the shared state.
    if (!calls->group->wait(timeout)) {
        return vd_sync::timeoutError();
    }
    // Read under the lock that fail() takes, as the callbacks run on other threads.
    std::lock_guard lock(calls->mutex);
    return calls->error;
}

} // namespace

// The table is read before this returns; thumbnails and index calls follow in the background. A
// batch always reports complete as false, even a short one, so the caller asks again: with 23
// requests and no errors, the calls take 10, 10 and 3 rows, and a fourth finds none and reports
// true.
void vd_performSpotlightIndexingInBatch(
    VDNoteStore& store, std::function<void(bool complete, const std::optional<fnd::Error>& error)> completion) {
    FND_RAISE_IF(!completion);
    // An invalidated store counts as complete and not as failed, so the caller stops asking
    // without seeing an error.
    if (store.spotlightIndexingInvalidated()) {
        fnd::DispatchQueue::main()->async([completion] { completion(true, std::nullopt); });
        return;
    }
    const std::string name = store.name();
    EXLogVerbose("SPOTLIGHT (%s) - checking spotlight index", name.c_str());
    std::optional<fnd::Error> checkupError;
    std::optional<IndexingBatch> batch = readIndexingBatch(store, &checkupError);
    if (!batch) {
        fnd::DispatchQueue::main()->async([completion, checkupError] { completion(false, checkupError); });
        return;
    }
    if (batch->rowCount == 0) {
        EXLogVerbose("SPOTLIGHT (%s) - spotlight check-up complete, nothing to index", name.c_str());
        fnd::DispatchQueue::main()->async([completion] { completion(true, std::nullopt); });
        return;
    }
    auto self = store.shared_from_this();
    // Both steps in this block wait, and the thumbnails are fetched on the main queue, so the work
    // has to run elsewhere. Owning self keeps the store alive until the result is delivered.
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)
        ->async([self, batch = std::move(*batch), completion] {
            // The same limit applies to each of the two waits in turn, so a batch can wait up to
            // twice this time.
            const double timeout = vd_sync::waitTimeout();
            auto thumbnails = fetchThumbnails(self, *batch.toIndex, timeout);
            std::optional<fnd::Error> result = submitIndexingBatch(self, batch, thumbnails, timeout);
            // The index's error goes to the caller: an index that always fails would otherwise be asked again at once
            // for the same rows, for ever.
            fnd::DispatchQueue::main()->async([completion, result] { completion(false, result); });
        });
}
