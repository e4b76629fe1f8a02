/*
 * Builds a table of paper sizes with localised texts on first use and answers lookups from it.
 * Lookups by identifier go through pageDefinitions, which builds the table under a mutex and hands
 * out a reference that outlives a reset. The unit in the descriptive names is fixed when the table
 * is built, while the default page depends on the preferred languages at the time of the call.
 */
#include "EXPageDimensionController.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "BundleAdditions.h"
#include "Foundation/Bundle.h"
#include "Foundation/Error.h"
#include "Localization.h"

namespace {

struct PageRow {
    const char* identifier;
    double width, height; // millimetres
};

// The business card is the one landscape entry.
constexpr PageRow kPageRows[] = {
    {"A3", 297, 420},       {"A4", 210, 297},      {"A5", 148, 210},           {"JB5", 182, 257},
    {"USLetter", 216, 279}, {"USLegal", 216, 356}, {"Photo4x6", 101.6, 152.4}, {"BCard", 85, 55},
};
// This and the next constant are positions in kPageRows, and buildCatalogue keeps that order.
// Inserting or moving a row before them means changing them too.
constexpr std::size_t kUSLetterIndex = 4;
constexpr std::size_t kA4Index = 1;

// Matches the first language exactly: "en" counts, a regional form such as "en-GB" does not, and
// an empty list means metric units and A4.
bool englishFirst() {
    const std::vector<std::string> languages = fnd::preferredLanguages();
    return !languages.empty() && languages.front() == "en";
}

// A text that is not found comes back as its key, so each catalogue entry still has a string to
// show.
std::string text(const std::string& key) {
    static const std::string bundleName = "MorvVisionResources.ios";
    return ex_localizedStringFrom(key, ex_bundleNamed(bundleName), std::string("translate"), std::string("en"))
        .value_or(key);
}

std::mutex& catalogueMutex() {
    static std::mutex mutex;
    return mutex;
}

// The catalogue of this process; rebuilt only after a reset by tests.
std::shared_ptr<const fnd::Array>& catalogue() {
    static std::shared_ptr<const fnd::Array> pages;
    return pages;
}

// Runs with the catalogue mutex held. That mutex is not recursive, so nothing called from here may
// go through pageDefinitions.
std::shared_ptr<const fnd::Array> buildCatalogue() {
    // The unit system is decided once, with the catalogue.
    const bool imperial = englishFirst();
    auto pages = std::make_shared<fnd::Array>();
    for (const PageRow& row : kPageRows) {
        const std::string id = row.identifier;
        const std::string name = text("page-" + id);
        fnd::Dictionary page{
            {"identifier", fnd::Value(id)},
            {"localizedName", fnd::Value(name)},
            {"localizedShortName", fnd::Value(text("page-short-" + id))},
            {"localizedDescriptiveName",
             fnd::Value(EXPageDimensionController::localizedDescriptiveNameFromLocalizedName(name, row.width,
                                                                                             row.height, imperial))},
            {"width", fnd::Value(row.width)},
            {"height", fnd::Value(row.height)},
        };
        pages->push_back(fnd::Value(std::move(page)));
    }
    return pages;
}

} // namespace

const fnd::Array& EXPageDimensionController::pageDefinitions() {
    std::lock_guard lock(catalogueMutex());
    auto& pages = catalogue();
    if (!pages) {
        pages = buildCatalogue();
    }
    // A reset replaces the catalogue without freeing the old one, so references handed out stay valid.
    static std::vector<std::shared_ptr<const fnd::Array>> kept;
    // Adds a catalogue once per build; later calls find it at the back, and the list does not
    // grow.
    if (kept.empty() || kept.back() != pages) {
        kept.push_back(pages);
    }
    return *pages;
}

void EXPageDimensionController::resetCatalogueForTesting() {
    std::lock_guard lock(catalogueMutex());
    catalogue().reset();
}

std::vector<std::string> EXPageDimensionController::pageDefinitionIdentifiers() {
    std::vector<std::string> identifiers;
    for (const fnd::Value& page : pageDefinitions()) {
        identifiers.push_back(page["identifier"].stringValue());
    }
    return identifiers;
}

std::size_t EXPageDimensionController::defaultPageIndexForCurrentLocale() {
    return englishFirst() ? kUSLetterIndex : kA4Index;
}

std::string EXPageDimensionController::defaultPageIdentifierForCurrentLocale() {
    return englishFirst() ? "USLetter" : "A4";
}

std::optional<fnd::Dictionary> EXPageDimensionController::pageDefinitionForIdentifier(const std::string& identifier) {
    for (const fnd::Value& page : pageDefinitions()) {
        if (page["identifier"].stringValue() == identifier) {
            return *page.getDictionary();
        }
    }
    return std::nullopt;
}

gfx::Size EXPageDimensionController::pageSizeForIdentifier(const std::string& identifier) {
    const auto page = pageDefinitionForIdentifier(identifier);
    if (!page) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "1");
    }
    // Going through float drops digits: 101.6 comes back as about 101.599998, while whole
    // millimetres such as 210 stay exact.
    return {double(float(page->at("width").doubleValue())), double(float(page->at("height").doubleValue()))};
}

// A4 in metric is 210 / 10 and 297 / 10, printed as 21.0 and 29.7. USLetter in inches is 216 x
// 0.03937 = 8.504 and 279 x 0.03937 = 10.984, printed as 8.5 and 11.0.
std::string EXPageDimensionController::localizedDescriptiveNameFromLocalizedName(const std::string& name, double width,
                                                                                 double height, bool imperial) {
    std::string unit;
    if (imperial) {
        width *= 0.03937007874015748;
        height *= 0.03937007874015748;
        unit = text("page_description_inch");
    } else {
        width /= 10;
        height /= 10;
        unit = text("page_description_cm");
    }
    // snprintf cuts the dimensions at 255 bytes; the name is joined on outside this buffer, so its
    // length does not matter here.
    char dimensions[256];
    std::snprintf(dimensions, sizeof dimensions, "%1.1f %s %1.1f %s", width, text("page_description_combiner").c_str(),
                  height, unit.c_str());
    return name + " (" + dimensions + ")";
}

std::optional<std::string>
EXPageDimensionController::localizedDescriptiveNameForIdentifier(const std::string& identifier) {
    const auto page = pageDefinitionForIdentifier(identifier);
    if (!page) {
        return std::nullopt;
    }
    return page->at("localizedDescriptiveName").stringValue();
}
