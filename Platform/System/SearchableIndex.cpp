/*
 * Stores searchable items in SQLite and answers full-text look-ups over them. Writes and look-ups
 * take different paths: a write is queued on the storage's serial callback queue, performed inside
 * a database transaction and then reported through its completion, while a look-up blocks the
 * caller and returns its result directly. Index objects made with the same path share one Storage,
 * so they also share the connection, the queue and any error from opening. Each item is kept
 * twice, as a full record in the items table and as plain text in the FTS5 table, and every write
 * has to keep the two in step by unique identifier.
 */
#include "System/SearchableIndex.h"

#include <map>
#include <mutex>
#include <sstream>

#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Foundation/SQLiteDatabase.h"
#include "Foundation/Sandbox.h"

namespace sys {

namespace {

// The attributes column holds the whole attribute set as a property list; items_text repeats only
// the words to search. UNINDEXED keeps identifiers from matching a query. An FTS5 table has no
// unique key, so nothing in the schema stops two text rows for one identifier; the writing code
// has to prevent that.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items(uniqueIdentifier TEXT PRIMARY KEY, domainIdentifier TEXT NOT NULL, "
    "attributes BLOB);"
    "CREATE INDEX IF NOT EXISTS items_domain ON items(domainIdentifier);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS items_text USING fts5(uniqueIdentifier UNINDEXED, title, description, "
    "keywords, custom);";

// Guards simulatedFailure, which is set on the caller's thread and read on the callback queues of
// all storages.
std::mutex failureMutex;
std::optional<fnd::Error> simulatedFailure;

// Returns a copy, so the lock is released before the error reaches a completion that may itself
// call setSimulatedFailure.
std::optional<fnd::Error> currentFailure() {
    std::lock_guard lock(failureMutex);
    return simulatedFailure;
}

// Wraps a database error under the index's own domain with code 2; the cause survives only as its
// description text.
fnd::Error databaseError(const fnd::Error& underlying) {
    return fnd::Error(kSearchableIndexErrorDomain, 2,
                      {{fnd::kLocalizedDescriptionKey, "The search index could not be written."},
                       {fnd::kUnderlyingErrorKey, underlying.description()}});
}

// A query text as an FTS5 expression: every word quoted (so no word is taken as an operator) and matched as a
// prefix.
std::string matchExpression(const std::string& text) {
    // For the text foo "bar the result is "foo"* """bar"*: each word gets outer quotes and a star,
    // and a quote inside a word is doubled, which is how FTS5 escapes it. The space between terms
    // means AND, so every word must match. Text that is empty or only whitespace gives an empty
    // expression, which query must not pass to MATCH.
    std::istringstream words(text);
    std::string word;
    std::string expression;
    while (words >> word) {
        std::string quoted = "\"";
        for (char c : word) {
            quoted += c;
            if (c == '"') {
                quoted += '"';
            }
        }
        quoted += "\"*";
        expression += (expression.empty() ? "" : " ") + quoted;
    }
    return expression;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

} // namespace

// Absent optional fields leave their key out, so fromDictionary can tell a missing title from an
// empty one. The content type, keywords and custom attributes are written even when empty. Both
// methods must use the same keys, since this dictionary is the stored form of an item.
fnd::Dictionary SearchableItemAttributeSet::dictionaryRepresentation() const {
    fnd::Dictionary d;
    d["contentType"] = contentType;
    if (title) {
        d["title"] = *title;
    }
    if (contentDescription) {
        d["contentDescription"] = *contentDescription;
    }
    fnd::Array words;
    for (const auto& keyword : keywords) {
        words.emplace_back(keyword);
    }
    d["keywords"] = std::move(words);
    if (contentCreationDate) {
        d["contentCreationDate"] = *contentCreationDate;
    }
    if (metadataModificationDate) {
        d["metadataModificationDate"] = *metadataModificationDate;
    }
    if (thumbnailData) {
        d["thumbnailData"] = *thumbnailData;
    }
    d["customAttributes"] = customAttributes;
    return d;
}

// Checks the type of each optional entry and leaves the field unset when it is missing or of
// another type, so a partial record still gives a usable set.
SearchableItemAttributeSet SearchableItemAttributeSet::fromDictionary(const fnd::Dictionary& dictionary) {
    const fnd::Value d(dictionary);
    SearchableItemAttributeSet set;
    set.contentType = d["contentType"].stringValue();
    if (d["title"].isString()) {
        set.title = d["title"].stringValue();
    }
    if (d["contentDescription"].isString()) {
        set.contentDescription = d["contentDescription"].stringValue();
    }
    if (const auto* words = d["keywords"].getArray()) {
        for (const auto& word : *words) {
            set.keywords.push_back(word.stringValue());
        }
    }
    if (const auto* date = d["contentCreationDate"].getDate()) {
        set.contentCreationDate = *date;
    }
    if (const auto* date = d["metadataModificationDate"].getDate()) {
        set.metadataModificationDate = *date;
    }
    if (const auto* data = d["thumbnailData"].getData()) {
        set.thumbnailData = *data;
    }
    if (const auto* custom = d["customAttributes"].getDictionary()) {
        set.customAttributes = *custom;
    }
    return set;
}

// The state behind all index objects of one path. When openError is empty, database is set and its
// schema is in place; run checks this before any work touches the database.
struct SearchableIndex::Storage {
    std::shared_ptr<fnd::SQLiteDatabase> database;
    std::optional<fnd::Error> openError;
    std::shared_ptr<fnd::DispatchQueue> callbacks = fnd::DispatchQueue::serial("system.searchable-index");

    static std::shared_ptr<Storage> forPath(const std::filesystem::path& path) {
        static std::mutex mutex;
        // Weak references, so the map does not keep a database open: it closes with the last index
        // object or queued work that holds it, and the next request for the path opens it again.
        // The key is the path as given, without resolving links or relative parts. The mutex stays
        // held while opening, so two threads cannot open the same path at once.
        static std::map<std::filesystem::path, std::weak_ptr<Storage>> open;
        std::lock_guard lock(mutex);
        if (auto existing = open[path].lock()) {
            return existing;
        }
        auto storage = std::make_shared<Storage>();
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        fnd::Error error;
        storage->database = fnd::SQLiteDatabase::open(path.string(), &error, "system.searchable-index.database");
        if (!storage->database) {
            // Constructing an index does not report this failure; it is kept here and handed to
            // the completion of each later write.
            storage->openError = error;
        } else if (!storage->database->sync(
                       [&](fnd::SQLiteConnection& db) { return db.executeStatements(kSchema, &error); })) {
            // Here the database did open but its tables could not be made; writes are refused just
            // as if it had not opened.
            storage->openError = error;
        }
        open[path] = storage;
        return storage;
    }

    // Waits for the database on the caller's thread and does not go through the callback queue, so
    // a write whose completion has not yet run may be missing from the result. A query that fails
    // gives an empty list, the same as no match.
    std::vector<SearchableItem> items(const std::string& sql, const fnd::SQLiteArguments& arguments) const {
        std::vector<SearchableItem> result;
        if (!database) {
            return result;
        }
        database->sync([&](fnd::SQLiteConnection& db) {
            auto rows = db.executeQuery(sql, arguments);
            for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
                SearchableItem item;
                item.uniqueIdentifier = row.stringForColumn("uniqueIdentifier").value_or("");
                item.domainIdentifier = row.stringForColumn("domainIdentifier").value_or("");
                if (auto blob = row.dataForColumn("attributes")) {
                    // An attribute blob that cannot be parsed leaves the attribute set at its
                    // defaults; the item is still returned with its identifiers.
                    if (auto plist = fnd::propertyListFromData(*blob); plist && plist->isDictionary()) {
                        item.attributeSet = SearchableItemAttributeSet::fromDictionary(*plist->getDictionary());
                    }
                }
                result.push_back(std::move(item));
            }
        });
        return result;
    }
};

SearchableIndex::SearchableIndex() : SearchableIndex(defaultDatabasePath()) {}

SearchableIndex::SearchableIndex(const std::filesystem::path& path) : storage_(Storage::forPath(path)) {}

SearchableIndex::~SearchableIndex() = default;

std::filesystem::path SearchableIndex::defaultDatabasePath() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Library) / "System Search" / "index.db";
}

void SearchableIndex::setSimulatedFailure(std::optional<fnd::Error> error) {
    std::lock_guard lock(failureMutex);
    simulatedFailure = std::move(error);
}

// The one route for all writes. The work returns false and fills the error on failure; it may use
// storage->database without a null check because it is skipped when opening failed. The
// completion, if given, runs once after the work, and the serial queue keeps writes to one storage
// in the order they were queued.
void SearchableIndex::run(std::function<bool(fnd::Error*)> work, Completion completion) {
    // The block holds the storage itself rather than this, so queued work still finishes after the
    // index object is destroyed.
    auto storage = storage_;
    storage->callbacks->async([storage, work = std::move(work), completion = std::move(completion)] {
        // Read when the block runs, not when it was queued, so a simulated failure also reaches
        // writes already waiting. It is passed on as it is, while database errors are wrapped.
        std::optional<fnd::Error> result = currentFailure();
        if (!result && storage->openError) {
            result = databaseError(*storage->openError);
        }
        if (!result) {
            fnd::Error error;
            if (!work(&error)) {
                result = databaseError(error);
            }
        }
        if (completion) {
            completion(result);
        }
    });
}

void SearchableIndex::indexSearchableItems(std::vector<SearchableItem> items, Completion completion) {
    auto storage = storage_;
    run(
        [storage, items = std::move(items)](fnd::Error* error) {
            return storage->database->inTransaction(
                [&](fnd::SQLiteConnection& db) {
                    // A batch is one transaction, and the first failing statement ends it with
                    // false. If an identifier occurs twice in the batch, the later item wins,
                    // because each pass removes what the earlier one stored. An empty batch
                    // succeeds.
                    for (const auto& item : items) {
                        const auto& a = item.attributeSet;
                        // Carries everything, including dates and the thumbnail. If the set cannot
                        // be encoded, an empty value is stored in its place and the text row is
                        // still written.
                        auto blob = fnd::dataFromPropertyList(fnd::Value(a.dictionaryRepresentation()),
                                                              fnd::PropertyListFormat::Binary);
                        std::vector<std::string> custom;
                        for (const auto& [key, value] : a.customAttributes) {
                            // Only text values become searchable; others, such as numbers, live on
                            // in the blob alone, and the keys are not indexed.
                            if (value.isString()) {
                                custom.push_back(value.stringValue());
                            }
                        }
                        const fnd::Value id(item.uniqueIdentifier);
                        // The old text row must go first: INSERT OR REPLACE replaces by primary
                        // key in items only, and a leftover row in items_text would make the join
                        // in query return the item twice and match its old words.
                        if (!db.executeUpdate("DELETE FROM items_text WHERE uniqueIdentifier = ?", {id}) ||
                            !db.executeUpdate(
                                "INSERT OR REPLACE INTO items (uniqueIdentifier, domainIdentifier, "
                                "attributes) VALUES (?, ?, ?)",
                                {id, fnd::Value(item.domainIdentifier), blob ? fnd::Value(*blob) : fnd::Value()}) ||
                            !db.executeUpdate("INSERT INTO items_text (uniqueIdentifier, title, description, "
                                              "keywords, custom) VALUES (?, ?, ?, ?, ?)",
                                              {id, fnd::Value(a.title.value_or("")),
                                               fnd::Value(a.contentDescription.value_or("")),
                                               fnd::Value(joined(a.keywords)), fnd::Value(joined(custom))})) {
                            return false;
                        }
                    }
                    return true;
                },
                error);
        },
        std::move(completion));
}

namespace {
// Deletes the items whose `column` of the items table is one of `values`, with their text rows.
bool deleteWhere(fnd::SQLiteDatabase& database, const char* column, const std::vector<std::string>& values,
                 fnd::Error* error) {
    return database.inTransaction(
        [&](fnd::SQLiteConnection& db) {
            for (const auto& value : values) {
                // A column name cannot be a bound parameter, so it is joined into the SQL; callers
                // must pass a fixed name, never outside text. The value itself is bound.
                const std::string select = std::string("SELECT uniqueIdentifier FROM items WHERE ") + column + " = ?";
                auto rows = db.executeQuery(select, {fnd::Value(value)});
                if (!rows) {
                    return false;
                }
                // The identifiers are looked up first because items_text has no domain column to
                // delete by. A value that matches no item is not an error.
                for (const auto& row : *rows) {
                    if (!db.executeUpdate("DELETE FROM items_text WHERE uniqueIdentifier = ?",
                                          {row["uniqueIdentifier"]}) ||
                        !db.executeUpdate("DELETE FROM items WHERE uniqueIdentifier = ?", {row["uniqueIdentifier"]})) {
                        return false;
                    }
                }
            }
            return true;
        },
        error);
}
} // namespace

void SearchableIndex::deleteSearchableItemsWithIdentifiers(std::vector<std::string> identifiers,
                                                           Completion completion) {
    auto storage = storage_;
    run([storage, identifiers = std::move(identifiers)](
            fnd::Error* error) { return deleteWhere(*storage->database, "uniqueIdentifier", identifiers, error); },
        std::move(completion));
}

void SearchableIndex::deleteSearchableItemsWithDomainIdentifiers(std::vector<std::string> domains,
                                                                 Completion completion) {
    auto storage = storage_;
    run([storage, domains = std::move(domains)](
            fnd::Error* error) { return deleteWhere(*storage->database, "domainIdentifier", domains, error); },
        std::move(completion));
}

void SearchableIndex::deleteAllSearchableItems(Completion completion) {
    auto storage = storage_;
    run(
        [storage](fnd::Error* error) {
            return storage->database->inTransaction(
                [&](fnd::SQLiteConnection& db) {
                    // Empties both tables but keeps them, so the storage stays usable; the second
                    // delete is tried only if the first succeeds.
                    return db.executeUpdate("DELETE FROM items_text") && db.executeUpdate("DELETE FROM items");
                },
                error);
        },
        std::move(completion));
}

std::vector<SearchableItem> SearchableIndex::query(const std::string& text) const {
    const std::string expression = matchExpression(text);
    if (expression.empty()) {
        return {};
    }
    // Selects only the columns of items, the ones items() reads by name. FTS5's rank is smaller
    // for better matches, so ascending order puts the best first.
    return storage_->items("SELECT items.* FROM items_text JOIN items ON items.uniqueIdentifier = "
                           "items_text.uniqueIdentifier WHERE items_text MATCH ? ORDER BY rank",
                           {fnd::Value(expression)});
}

std::optional<SearchableItem> SearchableIndex::itemWithIdentifier(const std::string& identifier) const {
    // The identifier is the primary key, so there is at most one row.
    auto items = storage_->items("SELECT * FROM items WHERE uniqueIdentifier = ?", {fnd::Value(identifier)});
    if (items.empty()) {
        return std::nullopt;
    }
    return items.front();
}

std::vector<SearchableItem> SearchableIndex::itemsInDomain(const std::string& domain) const {
    return storage_->items("SELECT * FROM items WHERE domainIdentifier = ? ORDER BY uniqueIdentifier",
                           {fnd::Value(domain)});
}

std::size_t SearchableIndex::itemCount() const {
    // Reads and decodes every stored item to count them; a failed query counts as 0.
    return storage_->items("SELECT * FROM items", {}).size();
}

} // namespace sys
