// The rules of the create-note sheet that need no view: which sources each panel offers, the sheet's size, which
// stores it offers and in what order, which store it selects first, the icons and texts of its items, and how its
// strips centre their items. VDNoteCreationViewController draws what these decide. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UI/Geometry.h"
#include "VDImageImportHandlers.h"
#include "VDNoteStore.h"

// The user default that remembers the store a note was last created in (the store's filename).
inline constexpr const char* kVDNoteCreationLastSelectedStoreKey = "noteCreationLastSelectedStore";

// The sheet's panels: the root with every source, and the empty-note panel with the two orientations.
enum class VDNoteCreationPanel : std::uint64_t { Root = 0, EmptyNote = 1 };

// The sources a panel shows, in order: camera, photo library, document and (unless hidden) the empty note on the
// root panel; portrait and landscape on the empty-note panel.
std::vector<VDImageSourceType> vd_noteCreationSources(VDNoteCreationPanel panel, bool emptyNoteSelectionHidden);

// The sheet's preferred size: 108 points tall without the store strip, else 153; as wide as the screen on a phone,
// and on a tablet 375 points, or 320 without the empty-note source.
ui::Size vd_noteCreationPreferredContentSize(bool selectionHidden, bool emptyNoteSelectionHidden, bool isPad,
                                             double screenWidth);

// Whether a store of (type, name) comes before another in the store strip: the local store first, then by name,
// case-insensitively with digit runs by value ("Notes 2" before "Notes 10"), width-insensitively, and never equal
// for different names.
bool vd_noteCreationStoreOrdersBefore(const std::string& typeA, const std::string& nameA, const std::string& typeB,
                                      const std::string& nameB);
// The loaded stores a note can be created in (those not read-only), in the strip's order.
std::vector<VDNoteStorePtr> vd_noteCreationStores(const std::vector<VDNoteStorePtr>& loaded);
// The store the sheet selects: the preset one when it is among `stores`; else the one whose filename the remembered
// default names; else the first. None when there are no stores.
VDNoteStorePtr vd_noteCreationSelectedStore(const std::vector<VDNoteStorePtr>& stores, const VDNoteStorePtr& preset,
                                            const std::optional<std::string>& remembered);

// The icon and the text key of a source, and the icon of a store type (none for a type without one).
std::string vd_noteCreationSourceImageName(VDImageSourceType source);
std::string vd_noteCreationSourceLabelKey(VDImageSourceType source);
std::optional<std::string> vd_noteCreationStoreImageName(const std::string& storeType);

// The left and right inset that centres items of these widths, `spacing` apart, in a strip of `stripWidth`; never
// less than 2 (the items then scroll).
double vd_noteCreationCentringInset(double stripWidth, const std::vector<double>& itemWidths, double spacing);
