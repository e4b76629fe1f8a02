// Notes and stores for the notes list's model tests: stores that are only an identity with a type and a name (no
// folder, never opened), and notes made in them from a date, a storeId, tags and an annotation.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Locale.h"
#include "VDNote.h"
#include "VDNoteStore.h"

class NamedNoteStore : public VDNoteStore {
public:
    NamedNoteStore(std::string type, std::string name) : type_(std::move(type)), name_(std::move(name)) {}
    std::string type() const override { return type_; }
    std::string name() const override { return name_; }

private:
    std::string type_, name_;
};

inline std::shared_ptr<NamedNoteStore> makeStore(std::string type = "local", std::string name = "Local") {
    return std::make_shared<NamedNoteStore>(std::move(type), std::move(name));
}

// A date in UTC.
inline fnd::Date utcDate(int year, int month, int day, int hour = 12) {
    static const fnd::Calendar calendar(fnd::Locale("en_US"), "UTC");
    return calendar.dateFromComponents(year, month, day, hour);
}

inline VDNotePtr makeNote(const std::shared_ptr<VDNoteStore>& store, fnd::Date date, std::string storeId,
                          std::optional<VDTagSet> tags = std::nullopt,
                          std::optional<std::string> annotation = std::nullopt) {
    auto note = std::make_shared<VDNote>();
    note->setStore(store);
    note->setCreationDate(date);
    note->setStoreId(std::move(storeId));
    note->setTags(std::move(tags));
    note->setAnnotation(std::move(annotation));
    return note;
}
