#include "VDStoreTransaction.h"

#include <algorithm>
#include <array>

#include "DateAdditions.h"
#include "EXDebug.h"

std::optional<std::string> VDStoreTransaction::descriptionForType(std::uint32_t type) {
    static constexpr std::array<const char*, 9> names = {
        "create",        "remove",  "addTags",  "removeTags",   "setCreationDate",
        "setAnnotation", "setInfo", "setImage", "setThumbnail",
    };
    if (type >= names.size()) {
        return std::nullopt;
    }
    return std::string(names[type]);
}

std::string VDStoreTransaction::typeDescription() const {
    return descriptionForType(type()).value_or("");
}

std::string VDStoreTransaction::description() const {
    std::lock_guard lock(mutex_);
    auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); };
    return ex_format("Transaction %p: rowId=%lld type='%s' noteId=%s creationDate=%s, annotation=%s, info=%s, "
                     "tags=(%s), transientImageName=%s, transientThumbnailName=%s",
                     static_cast<const void*>(this), static_cast<long long>(rowId_),
                     descriptionForType(type_).value_or("(null)").c_str(), text(noteId_).c_str(),
                     creationDate_ ? ex_standardYearMonthDayHourMinuteRepresentation(*creationDate_).c_str() : "(null)",
                     text(annotation_).c_str(), info_ ? fnd::Value(*info_).description().c_str() : "(null)",
                     VDNote::tagStringFromTags(tags_).c_str(), text(transientImageName_).c_str(),
                     text(transientThumbnailName_).c_str());
}

#define VD_TRANSACTION_ACCESSORS(Type, getter, setter, member)                                                         \
    Type VDStoreTransaction::getter() const {                                                                          \
        std::lock_guard lock(mutex_);                                                                                  \
        return member;                                                                                                 \
    }                                                                                                                  \
    void VDStoreTransaction::setter(Type value) {                                                                      \
        std::lock_guard lock(mutex_);                                                                                  \
        member = std::move(value);                                                                                     \
    }

VD_TRANSACTION_ACCESSORS(std::int64_t, timestamp, setTimestamp, timestamp_)
VD_TRANSACTION_ACCESSORS(std::uint32_t, type, setType, type_)
VD_TRANSACTION_ACCESSORS(std::int64_t, rowId, setRowId, rowId_)
VD_TRANSACTION_ACCESSORS(std::optional<std::string>, noteId, setNoteId, noteId_)
VD_TRANSACTION_ACCESSORS(std::optional<std::string>, transientImageName, setTransientImageName, transientImageName_)
VD_TRANSACTION_ACCESSORS(std::optional<std::string>, transientThumbnailName, setTransientThumbnailName,
                         transientThumbnailName_)
VD_TRANSACTION_ACCESSORS(std::optional<VDTagSet>, tags, setTags, tags_)
VD_TRANSACTION_ACCESSORS(std::optional<fnd::Date>, creationDate, setCreationDate, creationDate_)
VD_TRANSACTION_ACCESSORS(std::optional<std::string>, annotation, setAnnotation, annotation_)
VD_TRANSACTION_ACCESSORS(std::optional<fnd::Dictionary>, info, setInfo, info_)

#undef VD_TRANSACTION_ACCESSORS

std::vector<VDStoreTransactionPtr> vd_sortedTransactionArray(const std::vector<VDStoreTransactionPtr>& transactions) {
    std::vector<std::pair<std::int64_t, VDStoreTransactionPtr>> keyed;
    keyed.reserve(transactions.size());
    for (const auto& t : transactions) {
        keyed.emplace_back(t->timestamp(), t);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VDStoreTransactionPtr> out;
    out.reserve(keyed.size());
    for (auto& [t, transaction] : keyed) {
        out.push_back(std::move(transaction));
    }
    return out;
}

std::vector<VDStoreTransactionPtr>
vd_filteredTransactionArrayWithStoreId(const std::vector<VDStoreTransactionPtr>& transactions,
                                       const std::optional<std::string>& storeId) {
    std::vector<VDStoreTransactionPtr> out;
    std::copy_if(transactions.begin(), transactions.end(), std::back_inserter(out),
                 [&](const VDStoreTransactionPtr& t) { return t->noteId() == storeId; });
    return out;
}
