#include "UI/ScreenDescription.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "UI/Button.h"
#include "UI/CollectionView.h"
#include "UI/Control.h"
#include "UI/GestureRecognizer.h"
#include "UI/Image.h"
#include "UI/ScrollView.h"
#include "UI/Switch.h"
#include "UI/TableViewCell.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace ui {

namespace {

// Views fainter than this show nothing a person can see; covers at least this opaque hide what lies under them.
constexpr double kVisibleAlpha = 0.02, kCoveringAlpha = 0.5;

std::string className(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    if (const auto colons = name.rfind("::"); colons != std::string::npos) {
        name = name.substr(colons + 2);
    }
    return name;
}

bool takesTaps(const View& view) {
    if (const auto* control = dynamic_cast<const Control*>(&view)) {
        return control->isEnabled();
    }
    if (dynamic_cast<const TableViewCell*>(&view) || dynamic_cast<const CollectionViewCell*>(&view)) {
        return true;
    }
    for (const auto& recognizer : view.gestureRecognizers()) {
        if (recognizer->isEnabled() && (dynamic_cast<const TapGestureRecognizer*>(recognizer.get()) ||
                                        dynamic_cast<const LongPressGestureRecognizer*>(recognizer.get()))) {
            return true;
        }
    }
    return false;
}

std::string imageName(const View& view) {
    ImagePtr image;
    if (const auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        image = imageView->shownImage();
    } else if (const auto* button = dynamic_cast<const Button*>(&view)) {
        image = button->currentImage();
    }
    return image ? image->name() : std::string();
}

class Describer {
public:
    explicit Describer(ScreenDescription& description) : description_(description) {}

    // Windows stand where their frames put them on the screen; items are given in the screen's points.
    void describe(const Window& window, std::size_t index) {
        window_ = index;
        origin_ = window.frame().origin;
        walk(window, screenRect(window, window.bounds()), 1, true, {});
    }

    // Marks the items that a cover drawn after them overlaps.
    void markCovered() {
        for (std::size_t i = 0; i < description_.items.size(); ++i) {
            ShownItem& item = description_.items[i];
            for (const Cover& cover : covers_) {
                const Rect overlap = cover.rect.intersection(item.frame);
                if (cover.order > ends_[i] && !overlap.isEmpty() && overlap.width() * overlap.height() > 1) {
                    item.covered = true;
                    break;
                }
            }
        }
    }

private:
    struct Cover {
        Rect rect;
        std::size_t order;
    };

    void walk(const View& view, const Rect& clip, double alpha, bool interactive, const std::string& tappableIn) {
        alpha *= view.alpha();
        if (view.isHidden() || alpha < kVisibleAlpha) {
            return;
        }
        const std::size_t order = ++order_;
        const Rect frame = screenRect(view, view.bounds());
        const Rect shown = frame.intersection(clip);
        const bool visible = !shown.isEmpty();
        interactive = interactive && view.isUserInteractionEnabled();
        const bool taps = interactive && takesTaps(view);
        const std::string kind = className(typeid(view));
        if (visible) {
            if (const auto* controller = dynamic_cast<const ViewController*>(view.nextResponder())) {
                description_.controllers.push_back({className(typeid(*controller)), shown, window_});
            }
        }
        // The view's own item first (so that it comes before the texts inside it), its texts filled in afterwards.
        std::optional<std::size_t> own;
        const std::size_t firstItem = description_.items.size();
        const auto* scroll = dynamic_cast<const ScrollView*>(&view);
        const bool scrolls = scroll && (scroll->contentSize().width > view.bounds().width() + 1 ||
                                        scroll->contentSize().height > view.bounds().height() + 1);
        const std::string image = imageName(view);
        if (visible && (taps || !image.empty() || scrolls)) {
            ShownItem item = baseItem(view, kind, frame, shown, taps ? std::string() : tappableIn);
            item.tappable = taps;
            item.image = image;
            if (scrolls) {
                item.contentSize = scroll->contentSize();
                item.contentOffset = scroll->contentOffset();
            }
            own = add(std::move(item), order);
        }
        const std::string inside = taps ? kind : tappableIn;
        if (visible) {
            for (const auto& text : view.drawnTexts()) {
                const Rect rect = screenRect(view, text.rect);
                const Rect textShown = rect.intersection(clip);
                if (text.text.empty() || textShown.isEmpty()) {
                    continue;
                }
                ShownItem item = baseItem(view, kind, rect, textShown, inside);
                item.text = text.text;
                add(std::move(item), order);
            }
        }
        const double background = view.backgroundColor() ? view.backgroundColor()->alpha() * alpha : 0;
        const bool picture = !image.empty() || (dynamic_cast<const ImageView*>(&view) &&
                                                static_cast<const ImageView&>(view).shownImage());
        if (visible && (background >= kCoveringAlpha || (picture && alpha >= kCoveringAlpha))) {
            covers_.push_back({shown, order});
        }
        const Rect inner = view.clipsToBounds() ? clip.intersection(frame) : clip;
        for (const auto& subview : view.subviews()) {
            walk(*subview, inner, alpha, interactive, inside);
        }
        // Everything after this belongs to what was drawn over the view and its subviews.
        const std::size_t end = order_;
        for (std::size_t i = firstItem; i < description_.items.size(); ++i) {
            if (ends_[i] == order) {
                ends_[i] = end;
            }
        }
        if (own) {
            std::string texts;
            for (std::size_t i = *own + 1; i < description_.items.size(); ++i) {
                if (!description_.items[i].text.empty() && description_.items[i].tappableIn == kind) {
                    texts += (texts.empty() ? "" : " | ") + description_.items[i].text;
                }
            }
            description_.items[*own].text = texts;
        }
    }

    Rect screenRect(const View& view, const Rect& rect) const {
        return view.convertRectToView(rect, nullptr).offsetBy(origin_.x, origin_.y);
    }

    ShownItem baseItem(const View& view, const std::string& kind, const Rect& full, const Rect& shown,
                       const std::string& tappableIn) const {
        ShownItem item;
        item.kind = kind;
        item.identifier = view.accessibilityIdentifier();
        item.label = view.accessibilityLabel();
        item.frame = shown;
        item.clipped = shown.width() < full.width() - 0.5 || shown.height() < full.height() - 0.5;
        item.tappableIn = tappableIn;
        item.window = window_;
        if (const auto* control = dynamic_cast<const Control*>(&view)) {
            item.enabled = control->isEnabled();
            if (const auto* toggle = dynamic_cast<const Switch*>(&view)) {
                item.on = toggle->isOn();
            } else if (control->isSelected()) {
                item.on = true;
            }
        }
        return item;
    }

    std::size_t add(ShownItem item, std::size_t order) {
        description_.items.push_back(std::move(item));
        ends_.push_back(order);
        return description_.items.size() - 1;
    }

    ScreenDescription& description_;
    std::vector<Cover> covers_;
    // For each item, the last order number of the view's subtree: a cover numbered above it is drawn over the item.
    std::vector<std::size_t> ends_;
    std::size_t order_ = 0, window_ = 0;
    Point origin_;
};

fnd::Value rectValue(const Rect& r) {
    return fnd::Array{r.x(), r.y(), r.width(), r.height()};
}

} // namespace

ScreenDescription describeWindows(const std::vector<const Window*>& backToFront) {
    ScreenDescription description;
    Describer describer(description);
    for (std::size_t i = 0; i < backToFront.size(); ++i) {
        if (backToFront[i]) {
            describer.describe(*backToFront[i], i);
        }
    }
    describer.markCovered();
    return description;
}

fnd::Value screenDescriptionValue(const ScreenDescription& description) {
    fnd::Array items;
    for (const ShownItem& item : description.items) {
        fnd::Dictionary d{{"kind", item.kind}, {"frame", rectValue(item.frame)}};
        const auto put = [&](const char* key, const std::string& value) {
            if (!value.empty()) {
                d[key] = value;
            }
        };
        put("text", item.text);
        put("image", item.image);
        put("id", item.identifier);
        put("label", item.label);
        put("in", item.tappableIn);
        const auto flag = [&](const char* key, bool value) {
            if (value) {
                d[key] = true;
            }
        };
        flag("clipped", item.clipped);
        flag("covered", item.covered);
        flag("tappable", item.tappable);
        if (!item.enabled) {
            d["enabled"] = false;
        }
        if (item.on) {
            d["on"] = *item.on;
        }
        if (item.contentSize) {
            d["content"] = fnd::Array{item.contentSize->width, item.contentSize->height, item.contentOffset.x,
                                      item.contentOffset.y};
        }
        if (item.window > 0) {
            d["window"] = item.window;
        }
        items.push_back(std::move(d));
    }
    fnd::Array controllers;
    for (const ShownController& controller : description.controllers) {
        fnd::Dictionary d{{"kind", controller.kind}, {"frame", rectValue(controller.frame)}};
        if (controller.window > 0) {
            d["window"] = controller.window;
        }
        controllers.push_back(std::move(d));
    }
    return fnd::Dictionary{{"items", std::move(items)}, {"controllers", std::move(controllers)}};
}

} // namespace ui
