/*
 * Turns the sheet's state into plain values: lists of sources and stores, a size, resource names
 * and an inset. The store functions work in sequence: vd_noteCreationStores() filters the loaded
 * stores and sorts them with vd_noteCreationStoreOrdersBefore(), and
 * vd_noteCreationSelectedStore() picks from that list, so its last resort depends on the sort. The
 * values from vd_noteCreationSources() are the keys for the icon and label lookups. The functions
 * keep no state between calls.
 */
#include "VDNoteCreationModel.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Locale.h"

namespace {

constexpr const char* kLocalStoreType = "local";

} // namespace

std::vector<VDImageSourceType> vd_noteCreationSources(VDNoteCreationPanel panel, bool emptyNoteSelectionHidden) {
    if (panel == VDNoteCreationPanel::EmptyNote) {
        return {VDImageSourceTypeEmptyPortrait, VDImageSourceTypeEmptyLandscape};
    }
    std::vector<VDImageSourceType> sources{VDImageSourceTypeCamera, VDImageSourceTypePhotoLibrary,
                                           VDImageSourceTypeDocumentPicker};
    if (!emptyNoteSelectionHidden) {
        sources.push_back(VDImageSourceTypeEmptyNote);
    }
    return sources;
}

ui::Size vd_noteCreationPreferredContentSize(bool selectionHidden, bool emptyNoteSelectionHidden, bool isPad,
                                             double screenWidth) {
    // The 45 points between the two heights are the store strip's 44 and the 1 point hairline that
    // the controller lays out above it.
    const double height = selectionHidden ? 108 : 153;
    // Four 90 point items with three gaps of 2 take 366 points and fit in 375; without the
    // empty-note source three items take 274 and fit in 320.
    const double width = !isPad ? screenWidth : (emptyNoteSelectionHidden ? 320 : 375);
    return ui::Size(width, height);
}

bool vd_noteCreationStoreOrdersBefore(const std::string& typeA, const std::string& nameA, const std::string& typeB,
                                      const std::string& nameB) {
    const bool localA = typeA == kLocalStoreType, localB = typeB == kLocalStoreType;
    // Type decides only when exactly one of the two stores is local; two local or two other stores
    // go on to the name.
    if (localA != localB) {
        return localA;
    }
    constexpr std::uint32_t kNameOrder =
        fnd::CaseInsensitiveSearch | fnd::NumericSearch | fnd::WidthInsensitiveSearch | fnd::ForcedOrderingSearch;
    return fnd::compareStrings(nameA, nameB, kNameOrder) < 0;
}

std::vector<VDNoteStorePtr> vd_noteCreationStores(const std::vector<VDNoteStorePtr>& loaded) {
    struct Keyed {
        std::string type, name;
        VDNoteStorePtr store;
    };
    std::vector<Keyed> keyed;
    for (const auto& store : loaded) {
        // Null entries are dropped too, so later code can dereference a listed store without a
        // check.
        if (store && !store->isReadOnly()) {
            keyed.push_back({store->type(), store->name(), store});
        }
    }
    // Stores of the same rank with identical names compare equal, and the stable sort leaves them
    // in loaded order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return vd_noteCreationStoreOrdersBefore(a.type, a.name, b.type, b.name);
    });
    std::vector<VDNoteStorePtr> stores;
    for (auto& entry : keyed) {
        stores.push_back(std::move(entry.store));
    }
    return stores;
}

VDNoteStorePtr vd_noteCreationSelectedStore(const std::vector<VDNoteStorePtr>& stores, const VDNoteStorePtr& preset,
                                            const std::optional<std::string>& remembered) {
    if (stores.empty()) {
        return nullptr;
    }
    // Matched by pointer, so a different object for the same file does not count as the preset.
    if (preset && std::find(stores.begin(), stores.end(), preset) != stores.end()) {
        return preset;
    }
    if (remembered) {
        for (const auto& store : stores) {
            if (store->filename() == *remembered) {
                return store;
            }
        }
    }
    return stores.front();
}

std::string vd_noteCreationSourceImageName(VDImageSourceType source) {
    switch (source) {
    case VDImageSourceTypeCamera:
        return "imageSourceTypeCamera";
    case VDImageSourceTypePhotoLibrary:
        return "imageSourceTypePhotoLibrary";
    case VDImageSourceTypeDocumentPicker:
        return "imageSourceTypeDocument";
    case VDImageSourceTypeEmptyPortrait:
        return "imageSourceTypeEmptyNotePortrait";
    case VDImageSourceTypeEmptyLandscape:
        return "imageSourceTypeEmptyNoteLandscape";
    case VDImageSourceTypeEmptyNote:
        return "imageSourceTypeEmptyNote";
    default:
        return "";
    }
}

std::string vd_noteCreationSourceLabelKey(VDImageSourceType source) {
    switch (source) {
    case VDImageSourceTypeCamera:
        return "createnote_source_label_camera";
    case VDImageSourceTypePhotoLibrary:
        return "createnote_source_label_album";
    case VDImageSourceTypeDocumentPicker:
        return "createnote_source_label_documentpicker";
    case VDImageSourceTypeEmptyPortrait:
        return "createnote_source_label_empty_note_portrait";
    case VDImageSourceTypeEmptyLandscape:
        return "createnote_source_label_empty_note_landscape";
    case VDImageSourceTypeEmptyNote:
        return "createnote_source_label_empty_note";
    default:
        return "";
    }
}

std::optional<std::string> vd_noteCreationStoreImageName(const std::string& storeType) {
    if (storeType == "Dropbox") {
        return "storeTypeXSDropbox";
    }
    if (storeType == "Evernote") {
        return "storeTypeXSEvernote";
    }
    if (storeType == "iCloud") {
        return "storeTypeXSCloud";
    }
    if (storeType == kLocalStoreType) {
        return "storeTypeXSLocal";
    }
    // A type must match exactly, case included; otherwise the caller draws the store without an
    // icon.
    return std::nullopt;
}

double vd_noteCreationCentringInset(double stripWidth, const std::vector<double>& itemWidths, double spacing) {
    double used = 0;
    for (double width : itemWidths) {
        used += width;
    }
    // The check keeps the unsigned size() - 1 from wrapping to a huge count when there are no
    // items.
    if (itemWidths.size() > 1) {
        used += static_cast<double>(itemWidths.size() - 1) * spacing;
    }
    // Single precision, as the layout measures.
    const float half = std::floor(static_cast<float>(stripWidth - used) * 0.5f);
    // Items taking 366 points in a strip of 375 leave 9, and half of that is floored to 4. Content
    // wider than the strip gives a negative half, which the lower bound replaces.
    return std::max(static_cast<double>(half), 2.0);
}
