// EXPageDimensionController: the catalogue of paper sizes the vision library knows: each size's identifier,
// physical size in millimetres, localised long and short names, and a descriptive name with the dimensions in
// centimetres or, for users whose first language is English, in inches. The catalogue is built once per process
// on first use and is immutable afterwards. Class functions only; any thread.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"

class EXPageDimensionController {
public:
    EXPageDimensionController() = delete;

    // The eight definitions in catalogue order, each a dictionary with "identifier", "localizedName",
    // "localizedShortName", "localizedDescriptiveName", "width" and "height" (millimetres).
    static const fnd::Array& pageDefinitions();
    // "A3", "A4", "A5", "JB5", "USLetter", "USLegal", "Photo4x6", "BCard".
    static std::vector<std::string> pageDefinitionIdentifiers();
    // US Letter (4) when English is the user's first language, else A4 (1).
    static std::size_t defaultPageIndexForCurrentLocale();
    static std::string defaultPageIdentifierForCurrentLocale();
    // The definition of an identifier; nullopt for one not in the catalogue.
    static std::optional<fnd::Dictionary> pageDefinitionForIdentifier(const std::string& identifier);
    // Width and height in millimetres, each read as a single-precision float. Throws NSInvalidArgumentException
    // "1" for an identifier that is not in the catalogue.
    static gfx::Size pageSizeForIdentifier(const std::string& identifier);
    // "<name> (<width> <combiner> <height> <unit>)" with one decimal, in inches or centimetres.
    static std::string localizedDescriptiveNameFromLocalizedName(const std::string& name, double width, double height,
                                                                 bool imperial);
    static std::optional<std::string> localizedDescriptiveNameForIdentifier(const std::string& identifier);

    // Tests only: forgets the catalogue, so that the next use builds it again for the current languages.
    static void resetCatalogueForTesting();
};
