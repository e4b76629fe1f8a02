// VisualFormat: constraints written as a picture of a row or column of views, such as "H:|-8-[a]-10-[b(==a)]-8-|".
// "H:" (the default) lays views out along the x axis with leading and trailing edges, "V:" along the y axis with
// top and bottom. "|" is the superview; "-" alone is the standard spacing (8 between views, 20 to the superview),
// "-n-" or "-name-" a fixed one, "-(>=n@p,<=m)-" a list of predicates; no dash abuts. "[a(>=50,==b@750)]" sizes a
// view against constants, metrics or other views. Names are looked up in `metrics` (numbers) and `views`.
// Alignment options (1 << attribute) align every view of the row on that attribute. A format that does not parse,
// or names a view or metric not given, raises an invalid-argument exception. Main queue only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "UI/LayoutConstraint.h"

namespace ui {

enum LayoutFormatOptions : std::uint32_t {
    kLayoutFormatAlignAllLeft = 1 << 1,
    kLayoutFormatAlignAllRight = 1 << 2,
    kLayoutFormatAlignAllTop = 1 << 3,
    kLayoutFormatAlignAllBottom = 1 << 4,
    kLayoutFormatAlignAllLeading = 1 << 5,
    kLayoutFormatAlignAllTrailing = 1 << 6,
    kLayoutFormatAlignAllCenterX = 1 << 9,
    kLayoutFormatAlignAllCenterY = 1 << 10,
    kLayoutFormatAlignAllLastBaseline = 1 << 11,
    kLayoutFormatAlignAllFirstBaseline = 1 << 12,
};

// The constraints of one format string, inactive, in the order the format names them.
std::vector<LayoutConstraintRef> constraintsWithVisualFormat(const std::string& format, std::uint32_t options,
                                                             const std::map<std::string, double>& metrics,
                                                             const std::map<std::string, std::shared_ptr<View>>& views);

} // namespace ui
