// VDPathDelta: the pieces of a stroke outline that changed since the last request, so that a view following a
// stroke drawn elsewhere can rebuild the outline without the touch samples. Each side of an outline (north and
// south) is a base, which no longer changes as the stroke grows, followed by a cap, rebuilt on every request. A
// complete delta brings new bases and caps; any other delta only caps that go behind the last bases received.
// Plain values; any thread.
#pragma once

#include <optional>

#include "Foundation/Value.h"
#include "Graphics/Path.h"

namespace fnd {
class Coder;
}

namespace vindel {

// The archived form of a path shared by path deltas and canvas commands: a dictionary with "elements", one array
// per element (its type, then its point coordinates), and "lineWidth".
fnd::Value pathArchiveValue(const gfx::Path& path);
// The path of such a value; nullopt for a null value. Anything else that is no well-formed element list fails the
// coder's decoding.
std::optional<gfx::Path> pathFromArchiveValue(const fnd::Value& value, fnd::Coder& coder);

} // namespace vindel

struct VDPathDelta {
    // The drawing mode of the stroke; the factories set 1, the mode in which strokes are generated outlines.
    long drawingMode = 1;
    std::optional<gfx::Path> northBase;
    std::optional<gfx::Path> southBase;
    std::optional<gfx::Path> northCap;
    std::optional<gfx::Path> southCap;

    static VDPathDelta pathDeltaWithBases(std::optional<gfx::Path> northBase, std::optional<gfx::Path> southBase,
                                          std::optional<gfx::Path> northCap, std::optional<gfx::Path> southCap);
    static VDPathDelta pathDeltaWithCaps(std::optional<gfx::Path> northCap, std::optional<gfx::Path> southCap);

    // A complete delta carries bases; the receiver drops what it had and starts from them.
    bool isComplete() const { return northBase.has_value(); }
    // Maps all four pieces in place (as a view does to bring a delta into its own coordinates).
    void applyTransform(const gfx::AffineTransform& transform);

    // A keyed archive of the delta: the drawing mode and each present path as its list of elements.
    fnd::Data dataRepresentation() const;
    // The delta of such an archive. Throws kInvalidArgumentException for data that is no delta archive
    // (truncated, another format, a path that is not a well-formed element list).
    static VDPathDelta fromDataRepresentation(const fnd::Data& data);

    bool operator==(const VDPathDelta&) const = default;
};
