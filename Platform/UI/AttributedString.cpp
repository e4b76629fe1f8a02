#include "UI/AttributedString.h"

#include "Foundation/Error.h"
#include "UI/PangoSupport.h"

namespace ui {

TextAttributes TextAttributes::mergedWith(const TextAttributes& o) const {
    TextAttributes r = *this;
    if (o.font) {
        r.font = o.font;
    }
    if (o.foregroundColor) {
        r.foregroundColor = o.foregroundColor;
    }
    if (o.backgroundColor) {
        r.backgroundColor = o.backgroundColor;
    }
    if (o.paragraphStyle) {
        r.paragraphStyle = o.paragraphStyle;
    }
    if (o.kern) {
        r.kern = o.kern;
    }
    if (o.underlineStyle) {
        r.underlineStyle = o.underlineStyle;
    }
    return r;
}

bool TextAttributes::operator==(const TextAttributes& o) const {
    const bool fontsEqual = font == o.font || (font && o.font && *font == *o.font);
    return fontsEqual && foregroundColor == o.foregroundColor && backgroundColor == o.backgroundColor &&
           paragraphStyle == o.paragraphStyle && kern == o.kern && underlineStyle == o.underlineStyle;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes)
    : text_(std::move(text)), length_(detail::utf16Length(text_)) {
    if (length_ > 0) {
        runs_.push_back({Range{0, length_}, std::move(attributes)});
    }
}

TextAttributes AttributedString::attributesAtIndex(std::size_t index, Range* effectiveRange) const {
    FND_RAISE_IF(index >= length_);
    for (const auto& [range, attributes] : runs_) {
        if (index < range.end()) {
            if (effectiveRange) {
                *effectiveRange = range;
            }
            return attributes;
        }
    }
    return {};
}

std::size_t AttributedString::splitAt(std::size_t index) {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        Range r = runs_[i].first;
        if (r.location == index) {
            return i;
        }
        if (index > r.location && index < r.end()) {
            auto tail = runs_[i];
            runs_[i].first.length = index - r.location;
            tail.first = Range{index, r.end() - index};
            runs_.insert(runs_.begin() + std::ptrdiff_t(i + 1), tail);
            return i + 1;
        }
    }
    return runs_.size();
}

void AttributedString::setAttributes(const TextAttributes& attributes, Range range) {
    FND_RAISE_IF(range.end() > length_);
    if (range.length == 0) {
        return;
    }
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    runs_.erase(runs_.begin() + std::ptrdiff_t(first), runs_.begin() + std::ptrdiff_t(last));
    runs_.insert(runs_.begin() + std::ptrdiff_t(first), {range, attributes});
    coalesce();
}

void AttributedString::addAttributes(const TextAttributes& attributes, Range range) {
    FND_RAISE_IF(range.end() > length_);
    if (range.length == 0) {
        return;
    }
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    for (std::size_t i = first; i < last; ++i) {
        runs_[i].second = runs_[i].second.mergedWith(attributes);
    }
    coalesce();
}

void AttributedString::appendAttributedString(const AttributedString& other) {
    for (auto run : other.runs_) {
        run.first.location += length_;
        runs_.push_back(std::move(run));
    }
    text_ += other.text_;
    length_ += other.length_;
    coalesce();
}

AttributedString AttributedString::attributedSubstringFromRange(Range range) const {
    FND_RAISE_IF(range.end() > length_);
    AttributedString out;
    const std::size_t from = detail::byteOffsetForUTF16(text_, range.location);
    const std::size_t to = detail::byteOffsetForUTF16(text_, range.end());
    out.text_ = text_.substr(from, to - from);
    out.length_ = range.length;
    for (const auto& [r, attributes] : runs_) {
        const std::size_t s = std::max(r.location, range.location), e = std::min(r.end(), range.end());
        if (s < e) {
            out.runs_.push_back({Range{s - range.location, e - s}, attributes});
        }
    }
    return out;
}

void AttributedString::coalesce() {
    std::vector<std::pair<Range, TextAttributes>> out;
    for (auto& run : runs_) {
        if (run.first.length == 0) {
            continue;
        }
        if (!out.empty() && out.back().second == run.second) {
            out.back().first.length += run.first.length;
        } else {
            out.push_back(std::move(run));
        }
    }
    runs_ = std::move(out);
}

} // namespace ui
