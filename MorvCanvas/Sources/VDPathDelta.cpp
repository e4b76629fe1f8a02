/*
 * Builds, transforms and archives a set of four optional paths, the north and south bases and
 * caps. Archiving wraps a copy of the delta in ArchivedPathDelta, which turns each present path
 * into a plain value through pathArchiveValue. Reading runs the same way backwards and checks the
 * type, length and coordinates of every path element before it is added to a path. The writer and
 * the reader share pointCount and kPieceKeys, so a change to either affects both directions and
 * archives already written.
 */
#include "VDPathDelta.h"

#include <utility>

#include "Foundation/Archiver.h"
#include "Foundation/Error.h"

// drawingMode is not set here and keeps the default of a new delta.
VDPathDelta VDPathDelta::pathDeltaWithBases(std::optional<gfx::Path> northBase, std::optional<gfx::Path> southBase,
                                            std::optional<gfx::Path> northCap, std::optional<gfx::Path> southCap) {
    VDPathDelta delta;
    delta.northBase = std::move(northBase);
    delta.southBase = std::move(southBase);
    delta.northCap = std::move(northCap);
    delta.southCap = std::move(southCap);
    return delta;
}

VDPathDelta VDPathDelta::pathDeltaWithCaps(std::optional<gfx::Path> northCap, std::optional<gfx::Path> southCap) {
    return pathDeltaWithBases(std::nullopt, std::nullopt, std::move(northCap), std::move(southCap));
}

void VDPathDelta::applyTransform(const gfx::AffineTransform& transform) {
    // An absent piece is skipped, since an empty optional must not be dereferenced.
    for (auto* piece : {&northBase, &southBase, &northCap, &southCap}) {
        if (*piece) {
            (*piece)->applyTransform(transform);
        }
    }
}

namespace {

// Index k pairs these keys with the piece arrays in makeWithCoder and encodeWithCoder. All three
// must keep the same order, or a cap would be stored under a base's key. The strings are part of
// the archive format.
constexpr const char* kPieceKeys[4] = {"northBase", "southBase", "northCap", "southCap"};

// Points each element type carries.
int pointCount(gfx::Path::ElementType type) {
    // There is no default case; the return after the switch covers a value outside the
    // enumeration.
    switch (type) {
    case gfx::Path::ElementType::MoveTo:
    case gfx::Path::ElementType::LineTo:
        return 1;
    case gfx::Path::ElementType::CurveTo:
        return 3;
    case gfx::Path::ElementType::Close:
        return 0;
    }
    return 0;
}

// A path as a dictionary: "elements", one array per element of its type followed by its point coordinates, and
// "lineWidth", the width the path is stroked with.
} // namespace

fnd::Value vindel::pathArchiveValue(const gfx::Path& path) {
    fnd::Array elements;
    for (const auto& e : path.elements()) {
        // Each array holds the type and then x, y pairs: a CurveTo has 1 + 2 * 3 = 7 entries with
        // its last point at indices 5 and 6, and a Close has just its type.
        fnd::Array element(1 + 2 * pointCount(e.type));
        // The enumerator's number goes into the archive, so renumbering ElementType would change
        // the meaning of stored paths.
        element[0] = fnd::Value(static_cast<int64_t>(e.type));
        for (int k = 0; k < pointCount(e.type); ++k) {
            element[1 + 2 * k] = fnd::Value(e.points[k].x);
            element[2 + 2 * k] = fnd::Value(e.points[k].y);
        }
        elements.push_back(std::move(element));
    }
    fnd::Value value;
    value["elements"] = fnd::Value(std::move(elements));
    value["lineWidth"] = fnd::Value(path.lineWidth());
    return value;
}

std::optional<gfx::Path> vindel::pathFromArchiveValue(const fnd::Value& value, fnd::Coder& coder) {
    // A null value stands for an absent piece and is no error, unlike a value of the wrong shape.
    if (value.isNull()) {
        return std::nullopt;
    }
    const fnd::Array* elements = value["elements"].getArray();
    // This check and those below rely on failDecoding not returning, because the pointers they
    // test are dereferenced right afterwards.
    if (!value.isDictionary() || !elements || !value["lineWidth"].isNumber()) {
        coder.failDecoding("a path is no element list");
    }
    gfx::Path path;
    path.setLineWidth(value["lineWidth"].doubleValue());
    for (const auto& element : *elements) {
        const fnd::Array* fields = element.getArray();
        const int64_t* type = fields && !fields->empty() ? (*fields)[0].getInteger() : nullptr;
        // Close serves as the upper bound, so it must remain the highest enumerator; a type added
        // after it would be refused here. The range test also makes the cast below meaningful.
        if (!type || *type < 0 || *type > static_cast<int64_t>(gfx::Path::ElementType::Close)) {
            coder.failDecoding("a path element has no known type");
        }
        auto kind = static_cast<gfx::Path::ElementType>(*type);
        int count = pointCount(kind);
        // The exact length is required before any coordinate is indexed: a LineTo needs 3 entries,
        // so 2 or 4 fail.
        if (fields->size() != static_cast<size_t>(1 + 2 * count)) {
            coder.failDecoding("a path element has the wrong number of coordinates");
        }
        // Three points are enough for the largest element, a CurveTo; slots beyond count are not
        // read.
        gfx::Point points[3];
        for (int k = 0; k < count; ++k) {
            const auto& x = (*fields)[1 + 2 * k];
            const auto& y = (*fields)[2 + 2 * k];
            // Booleans are refused by name, so that true cannot pass as the coordinate 1.
            if (!x.isNumber() || !y.isNumber() || x.isBool() || y.isBool()) {
                coder.failDecoding("a path coordinate is no number");
            }
            points[k] = {x.doubleValue(), y.doubleValue()};
        }
        switch (kind) {
        case gfx::Path::ElementType::MoveTo:
            path.moveTo(points[0]);
            break;
        case gfx::Path::ElementType::LineTo:
            path.lineTo(points[0]);
            break;
        case gfx::Path::ElementType::CurveTo:
            path.curveTo(points[0], points[1], points[2]);
            break;
        case gfx::Path::ElementType::Close:
            path.close();
            break;
        }
    }
    return path;
}

namespace {

// The archived form of a delta.
class ArchivedPathDelta final : public fnd::Coding {
public:
    // The archive carries this name rather than that of the C++ wrapper, so the wrapper can be
    // renamed without touching the format.
    static constexpr const char* kCodingClassName = "VDPathDelta";

    explicit ArchivedPathDelta(VDPathDelta delta) : delta(std::move(delta)) {}
    static std::shared_ptr<ArchivedPathDelta> makeWithCoder(fnd::Coder& coder) {
        VDPathDelta delta;
        // A missing drawingMode passes this check; one that is present must be an integer.
        if (coder.containsValueForKey("drawingMode") && !coder.decodeValueForKey("drawingMode").isInteger()) {
            coder.failDecoding("drawingMode is no integer");
        }
        delta.drawingMode = static_cast<long>(coder.decodeInt64ForKey("drawingMode"));
        std::optional<gfx::Path>* pieces[4] = {&delta.northBase, &delta.southBase, &delta.northCap, &delta.southCap};
        for (int k = 0; k < 4; ++k) {
            *pieces[k] = vindel::pathFromArchiveValue(coder.decodeValueForKey(kPieceKeys[k]), coder);
        }
        return std::make_shared<ArchivedPathDelta>(std::move(delta));
    }
    std::string classNameForCoder() const override { return kCodingClassName; }
    void encodeWithCoder(fnd::Coder& coder) const override {
        coder.encodeInt64(delta.drawingMode, "drawingMode");
        const std::optional<gfx::Path>* pieces[4] = {&delta.northBase, &delta.southBase, &delta.northCap,
                                                     &delta.southCap};
        // An absent piece writes no key at all, while drawingMode is written every time.
        for (int k = 0; k < 4; ++k) {
            if (*pieces[k]) {
                coder.encodeValue(vindel::pathArchiveValue(**pieces[k]), kPieceKeys[k]);
            }
        }
    }

    VDPathDelta delta;
};

} // namespace

// The wrapper takes a copy, so the delta itself is unchanged. A failure surfaces as an exception,
// and the details in `error` are not passed on.
fnd::Data VDPathDelta::dataRepresentation() const {
    fnd::Error error;
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(ArchivedPathDelta(*this), &error);
    if (!data) {
        // Only non-finite coordinates have no archived form.
        throw fnd::Exception(fnd::kInvalidArgumentException, "a path delta with no archived form");
    }
    return *data;
}

// ArchivedPathDelta is the only class named as acceptable for the archive. The result is copied
// out of the shared wrapper, so it does not depend on the wrapper's lifetime. When no object comes
// back, the caller gets one fixed message whatever the cause.
VDPathDelta VDPathDelta::fromDataRepresentation(const fnd::Data& data) {
    fnd::Error error;
    auto archived = fnd::KeyedUnarchiver::unarchivedObjectOfClass<ArchivedPathDelta>(
        {fnd::codingClassOf<ArchivedPathDelta>()}, data, &error);
    if (!archived) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "no path delta archive");
    }
    return archived->delta;
}
