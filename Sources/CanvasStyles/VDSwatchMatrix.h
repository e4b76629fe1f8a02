// VDSwatchMatrix: a group of swatch controls under string keys of which exactly one (or none) is selected, like a
// group of radio buttons. While the user presses a swatch the ring moves to it; when the finger lifts without a
// tap the ring goes back. A tap on another swatch selects it and tells the delegate; a tap on the selected one
// only tells the delegate of that. The matrix is owned by its panel, which is also its delegate and outlives it;
// destroying the matrix ends its observations and its actions on the swatches. Made with std::make_shared (it is
// its swatches' weak target). Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Observable.h"
#include "VDSwatchControl.h"

class VDSwatchMatrix;

class VDSwatchMatrixDelegate {
public:
    virtual ~VDSwatchMatrixDelegate() = default;
    // The user chose a swatch that was not selected; the matrix has already moved its selection.
    virtual void swatchMatrixDidSelectSwatchWithKey(VDSwatchMatrix&, const std::string&) {}
    // The user tapped the swatch that was already selected.
    virtual void swatchMatrixDidTapOnSelectedSwatchWithKey(VDSwatchMatrix&, const std::string&) {}
};

class VDSwatchMatrix : public std::enable_shared_from_this<VDSwatchMatrix> {
public:
    VDSwatchMatrix() = default;
    ~VDSwatchMatrix();
    VDSwatchMatrix(const VDSwatchMatrix&) = delete;
    VDSwatchMatrix& operator=(const VDSwatchMatrix&) = delete;

    VDSwatchMatrixDelegate* delegate() const { return delegate_; }
    void setDelegate(VDSwatchMatrixDelegate* delegate) { delegate_ = delegate; }

    // Registers the swatch under the key: the matrix watches its highlight and hears its taps. The shown
    // selection is not updated here; the owner sets keyForSelectedSwatch afterwards.
    void setSwatch(const std::shared_ptr<VDSwatchControl>& swatch, const std::string& key);
    std::shared_ptr<VDSwatchControl> swatchForKey(const std::string& key) const;
    void removeSwatchForKey(const std::string& key, bool updateUI = true);
    std::vector<std::string> allKeys() const;
    void enumerateKeysAndSwatches(const std::function<void(const std::string&, VDSwatchControl&, bool& stop)>& block);

    const std::optional<std::string>& keyForSelectedSwatch() const { return keyForSelectedSwatch_; }
    // A key no swatch has clears the selection.
    void setKeyForSelectedSwatch(std::optional<std::string> key);
    // The key of the first pressed swatch, in key order.
    std::optional<std::string> keyForHighlightedSwatch() const;
    void updateSelectionIfNeeded();
    // What a tap on a registered swatch runs (the swatches' touch-up-inside action).
    void didSelectSwatchForKey(const std::string& key);

private:
    struct Entry {
        std::shared_ptr<VDSwatchControl> swatch;
        std::unique_ptr<fnd::ObservationToken> highlightObservation;
    };
    void swatchTapped(const ui::Control& sender);
    void unregister(Entry& entry);

    VDSwatchMatrixDelegate* delegate_ = nullptr;
    std::optional<std::string> keyForSelectedSwatch_;
    std::map<std::string, Entry> mapSwatches_;
};
