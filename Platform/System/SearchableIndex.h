// SearchableIndex: the system-wide search index that applications offer their content to. Items carry a unique
// identifier, a domain identifier and an attribute set (title, description, keywords, dates, thumbnail and custom
// attributes); they are added or replaced, deleted by identifier or by domain, and found again by a full-text query
// over title, description and keywords. The index lives in one SQLite database (an FTS5 table for the text) under
// the sandbox's "Library/System Search", shared by every index object of the process for the same file.
// Index objects are cheap: make one wherever needed. Completion handlers run on the index's own serial queue
// ("system.searchable-index"), never on the caller's thread. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {
class SQLiteDatabase;
class DispatchQueue;
} // namespace fnd

namespace sys {

// Domain of the index's own errors (code 1: the index is unavailable; 2: its database failed).
inline constexpr const char* kSearchableIndexErrorDomain = "system.searchable-index.error";

struct SearchableItemAttributeSet {
    // The content type the attributes describe (a type identifier).
    std::string contentType;
    std::optional<std::string> title;
    std::optional<std::string> contentDescription;
    std::vector<std::string> keywords;
    std::optional<fnd::Date> contentCreationDate;
    std::optional<fnd::Date> metadataModificationDate;
    std::optional<fnd::Data> thumbnailData;
    // Application-defined attributes by key (searchable when they hold text).
    fnd::Dictionary customAttributes;

    fnd::Dictionary dictionaryRepresentation() const;
    static SearchableItemAttributeSet fromDictionary(const fnd::Dictionary& dictionary);
    bool operator==(const SearchableItemAttributeSet&) const = default;
};

struct SearchableItem {
    std::string uniqueIdentifier;
    std::string domainIdentifier;
    SearchableItemAttributeSet attributeSet;
    bool operator==(const SearchableItem&) const = default;
};

class SearchableIndex {
public:
    using Completion = std::function<void(const std::optional<fnd::Error>& error)>;

    // An index object over the default database of the sandbox root in force.
    SearchableIndex();
    // An index object over the database at `path` (created when missing).
    explicit SearchableIndex(const std::filesystem::path& path);
    ~SearchableIndex();

    static std::filesystem::path defaultDatabasePath();

    // Adds the items, replacing items of the same unique identifier.
    void indexSearchableItems(std::vector<SearchableItem> items, Completion completion = {});
    void deleteSearchableItemsWithIdentifiers(std::vector<std::string> identifiers, Completion completion = {});
    void deleteSearchableItemsWithDomainIdentifiers(std::vector<std::string> domains, Completion completion = {});
    void deleteAllSearchableItems(Completion completion = {});

    // Synchronous look-ups (for the system's search screen and for tests). A query matches items whose title,
    // description, keywords or textual custom attributes contain every word of `text` (prefixes match too);
    // results come by relevance. An empty text matches nothing.
    std::vector<SearchableItem> query(const std::string& text) const;
    std::optional<SearchableItem> itemWithIdentifier(const std::string& identifier) const;
    std::vector<SearchableItem> itemsInDomain(const std::string& domain) const;
    std::size_t itemCount() const;

    // Makes every later call of every index object fail with `error` (none: work again), as on a device where
    // indexing is unavailable. For tests.
    static void setSimulatedFailure(std::optional<fnd::Error> error);

private:
    struct Storage;
    void run(std::function<bool(fnd::Error*)> work, Completion completion);
    std::shared_ptr<Storage> storage_;
};

} // namespace sys
