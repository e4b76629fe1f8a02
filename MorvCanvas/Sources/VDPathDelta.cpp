#include "VDPathDelta.h"

#include <utility>

#include "Foundation/Archiver.h"
#include "Foundation/Error.h"

namespace vindel {

using ElementType = gfx::Path::ElementType;

gfx::Path appendingOpenPath(const gfx::Path& path, const gfx::Path& other) {
    gfx::Path result = path;
    for (const auto& e : other.elements()) {
        switch (e.type) {
        case ElementType::MoveTo:
            if (result.isEmpty()) {
                result.moveTo(e.points[0]);
            }
            break;
        case ElementType::LineTo:
            result.lineTo(e.points[0]);
            break;
        case ElementType::CurveTo:
            result.curveTo(e.points[0], e.points[1], e.points[2]);
            break;
        case ElementType::Close:
            break;
        }
    }
    return result;
}

gfx::Path reversedPath(const gfx::Path& path) {
    // Split into subpaths: the start point, then each segment with the point it ends at.
    struct Subpath {
        gfx::Point start;
        std::vector<gfx::Path::Element> segments;
        bool closed = false;
    };
    std::vector<Subpath> subpaths;
    gfx::Point current;
    for (const auto& e : path.elements()) {
        if (e.type == ElementType::MoveTo || subpaths.empty() || subpaths.back().closed) {
            gfx::Point start = e.type == ElementType::MoveTo ? e.points[0] : current;
            subpaths.push_back({start, {}, false});
            current = start;
            if (e.type == ElementType::MoveTo) {
                continue;
            }
        }
        if (e.type == ElementType::Close) {
            subpaths.back().closed = true;
            current = subpaths.back().start;
            continue;
        }
        subpaths.back().segments.push_back(e);
        current = e.type == ElementType::CurveTo ? e.points[2] : e.points[0];
    }

    gfx::Path result;
    for (auto it = subpaths.rbegin(); it != subpaths.rend(); ++it) {
        const auto& segments = it->segments;
        auto endOf = [&](size_t k) {
            return segments[k].type == ElementType::CurveTo ? segments[k].points[2] : segments[k].points[0];
        };
        result.moveTo(segments.empty() ? it->start : endOf(segments.size() - 1));
        for (size_t k = segments.size(); k-- > 0;) {
            gfx::Point to = k == 0 ? it->start : endOf(k - 1);
            if (segments[k].type == ElementType::CurveTo) {
                result.curveTo(segments[k].points[1], segments[k].points[0], to);
            } else {
                result.lineTo(to);
            }
        }
        if (it->closed) {
            result.close();
        }
    }
    return result;
}

gfx::Path transformedPath(const gfx::Path& path, const gfx::AffineTransform& transform) {
    gfx::Path result;
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case ElementType::MoveTo:
            result.moveTo(transform.apply(e.points[0]));
            break;
        case ElementType::LineTo:
            result.lineTo(transform.apply(e.points[0]));
            break;
        case ElementType::CurveTo:
            result.curveTo(transform.apply(e.points[0]), transform.apply(e.points[1]), transform.apply(e.points[2]));
            break;
        case ElementType::Close:
            result.close();
            break;
        }
    }
    return result;
}

} // namespace vindel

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
    for (auto* piece : {&northBase, &southBase, &northCap, &southCap}) {
        if (*piece) {
            **piece = vindel::transformedPath(**piece, transform);
        }
    }
}

namespace {

constexpr const char* kPieceKeys[4] = {"northBase", "southBase", "northCap", "southCap"};

// Points each element type carries.
int pointCount(gfx::Path::ElementType type) {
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
// "lineWidth", the width a path is stroked with (our paths are filled, so always the default 1).
fnd::Value pathValue(const gfx::Path& path) {
    fnd::Array elements;
    for (const auto& e : path.elements()) {
        fnd::Array element(1 + 2 * pointCount(e.type));
        element[0] = fnd::Value(static_cast<int64_t>(e.type));
        for (int k = 0; k < pointCount(e.type); ++k) {
            element[1 + 2 * k] = fnd::Value(e.points[k].x);
            element[2 + 2 * k] = fnd::Value(e.points[k].y);
        }
        elements.push_back(std::move(element));
    }
    fnd::Value value;
    value["elements"] = fnd::Value(std::move(elements));
    value["lineWidth"] = fnd::Value(1.0);
    return value;
}

std::optional<gfx::Path> pathFromValue(const fnd::Value& value, fnd::Coder& coder) {
    if (value.isNull()) {
        return std::nullopt;
    }
    const fnd::Array* elements = value["elements"].getArray();
    if (!value.isDictionary() || !elements || !value["lineWidth"].isNumber()) {
        coder.failDecoding("a path is no element list");
    }
    gfx::Path path;
    for (const auto& element : *elements) {
        const fnd::Array* fields = element.getArray();
        const int64_t* type = fields && !fields->empty() ? (*fields)[0].getInteger() : nullptr;
        if (!type || *type < 0 || *type > static_cast<int64_t>(gfx::Path::ElementType::Close)) {
            coder.failDecoding("a path element has no known type");
        }
        auto kind = static_cast<gfx::Path::ElementType>(*type);
        int count = pointCount(kind);
        if (fields->size() != static_cast<size_t>(1 + 2 * count)) {
            coder.failDecoding("a path element has the wrong number of coordinates");
        }
        gfx::Point points[3];
        for (int k = 0; k < count; ++k) {
            const auto& x = (*fields)[1 + 2 * k];
            const auto& y = (*fields)[2 + 2 * k];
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

// The archived form of a delta.
class ArchivedPathDelta final : public fnd::Coding {
public:
    static constexpr const char* kCodingClassName = "VDPathDelta";

    explicit ArchivedPathDelta(VDPathDelta delta) : delta(std::move(delta)) {}
    static std::shared_ptr<ArchivedPathDelta> makeWithCoder(fnd::Coder& coder) {
        VDPathDelta delta;
        if (coder.containsValueForKey("drawingMode") && !coder.decodeValueForKey("drawingMode").isInteger()) {
            coder.failDecoding("drawingMode is no integer");
        }
        delta.drawingMode = static_cast<long>(coder.decodeInt64ForKey("drawingMode"));
        std::optional<gfx::Path>* pieces[4] = {&delta.northBase, &delta.southBase, &delta.northCap, &delta.southCap};
        for (int k = 0; k < 4; ++k) {
            *pieces[k] = pathFromValue(coder.decodeValueForKey(kPieceKeys[k]), coder);
        }
        return std::make_shared<ArchivedPathDelta>(std::move(delta));
    }
    std::string classNameForCoder() const override { return kCodingClassName; }
    void encodeWithCoder(fnd::Coder& coder) const override {
        coder.encodeInt64(delta.drawingMode, "drawingMode");
        const std::optional<gfx::Path>* pieces[4] = {&delta.northBase, &delta.southBase, &delta.northCap,
                                                     &delta.southCap};
        for (int k = 0; k < 4; ++k) {
            if (*pieces[k]) {
                coder.encodeValue(pathValue(**pieces[k]), kPieceKeys[k]);
            }
        }
    }

    VDPathDelta delta;
};

} // namespace

fnd::Data VDPathDelta::dataRepresentation() const {
    fnd::Error error;
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(ArchivedPathDelta(*this), &error);
    if (!data) {
        // Only non-finite coordinates have no archived form.
        throw fnd::Exception(fnd::kInvalidArgumentException, "a path delta with no archived form");
    }
    return *data;
}

VDPathDelta VDPathDelta::fromDataRepresentation(const fnd::Data& data) {
    fnd::Error error;
    auto archived = fnd::KeyedUnarchiver::unarchivedObjectOfClass<ArchivedPathDelta>(
        {fnd::codingClassOf<ArchivedPathDelta>()}, data, &error);
    if (!archived) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "no path delta archive");
    }
    return archived->delta;
}
