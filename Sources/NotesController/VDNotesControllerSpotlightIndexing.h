// System-search indexing of a note store: each note with tags or an annotation becomes one item of the
// system-wide search index, titled by its store, described by its tags and annotation and identified by
// "<store type>@<store identifier>" in the store's domain "notestore_<lower-cased store name>". Changes only
// register requests in the store's "spotlight" table; batches of at most 10 rows are worked off when the notes
// controller's scheduler asks. Before a store is unloaded its whole domain is withdrawn from the index.
// Free functions over a store (the store's own indexing state is its spotlightIndexingInvalidated flag), for the
// notes controller's search-index scheduler (VDNotesControllerSpotlight.cpp), which they serve: they need the
// system's search index, which the store library does not link.
// Threads: batches and invalidation may be asked from any thread; their completions run on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Bundle.h"
#include "Foundation/Error.h"
#include "System/SearchableIndex.h"
#include "VDNoteStore.h"

// Rows of one batch are at most this many.
inline constexpr std::int64_t VDSpotlightBatchSize = 10;
// Key of the custom attribute that names the application in every item.
inline constexpr const char* VDSpotlightAppNameAttribute = "com_morvane_vindel_appname";

// One note picked for a batch.
class VDNoteSpotlightItem {
public:
    static std::shared_ptr<VDNoteSpotlightItem> spotlightItemToIndexForStoreType(const std::string& storeType,
                                                                                 const std::string& storeId,
                                                                                 std::int64_t rowId,
                                                                                 std::optional<fnd::Date> requestDate);
    VDNoteSpotlightItem(std::string storeType, std::string storeId, std::int64_t rowId,
                        std::optional<fnd::Date> requestDate);

    const std::string& storeType() const { return storeType_; }
    const std::string& storeId() const { return storeId_; }
    std::int64_t rowId() const { return rowId_; }
    const std::optional<fnd::Date>& requestDate() const { return requestDate_; }
    // "<storeType>@<storeId>".
    const std::string& spotlightIdentifier() const { return spotlightIdentifier_; }
    std::optional<sys::SearchableItem> searchableItem;

private:
    std::string storeType_;
    std::string storeId_;
    std::int64_t rowId_;
    std::optional<fnd::Date> requestDate_;
    std::string spotlightIdentifier_;
};

// "notestore_" followed by the store's name in lower case.
std::string vd_spotlightIndexingDomain(const VDNoteStore& store);
// The item title of the store by language: "<word for note> (<store name>)".
std::map<std::string, std::string> vd_spotlightLocalizedStoreString(const VDNoteStore& store);
// The translations of a key in a table of the bundle, by language ("Base" counts as the development language).
std::map<std::string, std::string> vd_localizedStringDictionaryForKey(const std::string& key, const std::string& table,
                                                                      const std::shared_ptr<fnd::Bundle>& bundle);
// The description of a note's item: sorted tags joined with ", ", then " — " and the annotation when there is one.
std::string vd_spotlightContentDescription(const VDTagSet& tags, const std::optional<std::string>& annotation);

// Ends the store's indexing for good: empties its "spotlight" table and withdraws its domain from the index.
void vd_invalidateSpotlightIndexing(VDNoteStore& store,
                                    std::function<void(const std::optional<fnd::Error>& error)> completion = {});

// Works off at most one batch of the store's requests. The completion runs once, on the main queue: (YES, none)
// when nothing was left to index; (NO, none) after a batch; (NO, error) when the table could not be read or the
// index refused the batch — an error ends the store's part of the scheduler's pass.
void vd_performSpotlightIndexingInBatch(
    VDNoteStore& store, std::function<void(bool complete, const std::optional<fnd::Error>& error)> completion);
