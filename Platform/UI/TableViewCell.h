// TableViewCell and TableViewHeaderFooterView: the views a table view shows for its rows and for its sections'
// headers and footers. A cell has a style that decides its labels (a title alone, a title with a value on the
// right or left of it, or a title over a subtitle), an image, an accessory (a disclosure chevron, a checkmark, an
// info button, or a view of the caller's) and a content view for custom subviews; it highlights while touched and
// shows its selection. A hairline separator along its bottom (from the separator inset on) sets it apart from the row
// below. While its table edits, a cell shows its editing control on the left (a red minus that asks to delete, a
// green plus that inserts), indents its content, swaps the accessory for the reorder grip on the right when the row
// can move, and a red Delete button when deletion is asked for. Cells with a reuse identifier are handed back by the
// table view for reuse once off screen; `prepareForReuse` runs then. Shared like every view; main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/View.h"

namespace ui {

class TableView;

enum class TableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellAccessoryType {
    None = 0,
    DisclosureIndicator,
    DetailDisclosureButton,
    Checkmark,
    DetailButton
};
enum class TableViewCellSelectionStyle { None = 0, Blue, Gray, Default };
enum class TableViewCellEditingStyle { None = 0, Delete, Insert };

class TableViewCell : public View {
public:
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default,
                           std::optional<std::string> reuseIdentifier = std::nullopt);

    TableViewCellStyle style() const { return style_; }
    const std::optional<std::string>& reuseIdentifier() const { return reuseIdentifier_; }
    virtual void prepareForReuse();

    const std::shared_ptr<View>& contentView() const { return contentView_; }
    // The title label; the detail label exists in the styles other than default; the image view in all.
    Label* textLabel() const { return textLabel_.get(); }
    Label* detailTextLabel() const { return detailTextLabel_.get(); }
    ImageView* imageView() const { return imageView_.get(); }

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType t);
    // A view shown in place of the accessory type's.
    const ViewRef& accessoryView() const { return accessoryView_; }
    void setAccessoryView(ViewRef view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle s) { selectionStyle_ = s; }
    // The separator's left and right insets; the table's until set on the cell.
    const EdgeInsets& separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& i);
    const ViewRef& backgroundView() const { return backgroundView_; }
    void setBackgroundView(ViewRef view);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    // Editing. The table sets the state of the cells it shows; the editing style and reorder grip follow its data
    // source and delegate.
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);
    TableViewCellEditingStyle editingStyle() const { return editingStyle_; }
    bool shouldIndentWhileEditing() const { return shouldIndentWhileEditing_; }
    void setShouldIndentWhileEditing(bool s);
    TableViewCellAccessoryType editingAccessoryType() const { return editingAccessoryType_; }
    void setEditingAccessoryType(TableViewCellAccessoryType t);
    bool showingDeleteConfirmation() const { return deleteButton_ != nullptr; }
    // The views shown while editing (null when not shown): the editing control, the reorder grip and the
    // delete-confirmation button.
    View* editingControl() const { return editingControl_.get(); }
    View* reorderControl() const { return reorderControl_.get(); }
    View* deleteConfirmationButton() const { return deleteButton_.get(); }
    // The separator lines: along the bottom edge, and (first row of a grouped section) along the top.
    View* separatorView() const { return separator_.get(); }
    View* topSeparatorView() const { return topSeparator_.get(); }

    // The table view that shows the cell, while it does.
    TableView* tableView() const { return tableView_; }

    void layoutSubviews() override;
    // The fitting height for a width: the labels' measured heights plus margins, at least 44 points.
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;
    void touchesBegan(const TouchSet& touches, Event* event) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesCancelled(const TouchSet& touches, Event* event) override;

    // Width of the area the accessory (or, while editing, the reorder grip) takes on the right, 0 without one.
    double accessoryWidth() const;

private:
    friend class TableView;
    void updateAccessory();
    // Set by the table: how the row edits, and how its separators look.
    void setEditingControls(TableViewCellEditingStyle style, bool showsReorder, bool animated);
    struct SeparatorLook {
        bool bottom = false, top = false, fullWidthBottom = false;
        EdgeInsets inset;
        gfx::Color color;
        bool operator==(const SeparatorLook&) const = default;
    };
    void setSeparatorLook(const SeparatorLook& look);
    void showDeleteConfirmation(const std::string& title);
    void hideDeleteConfirmation();
    void layoutSeparators();
    // The left indent of the content while editing.
    double editingIndent() const;

    TableViewCellStyle style_;
    std::optional<std::string> reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_, detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    ViewRef accessoryView_, shownAccessory_, backgroundView_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    bool separatorInsetSet_ = false;
    SeparatorLook separatorLook_;
    ViewRef separator_, topSeparator_;
    bool selected_ = false, highlighted_ = false;
    bool editing_ = false, shouldIndentWhileEditing_ = true, showsReorder_ = false;
    TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::None;
    TableViewCellAccessoryType editingAccessoryType_ = TableViewCellAccessoryType::None;
    ViewRef editingControl_, reorderControl_, deleteButton_;
    TableView* tableView_ = nullptr;
    bool handedToTable_ = false;
};
using TableViewCellRef = std::shared_ptr<TableViewCell>;

// The table's style decides how a header or footer's title sits: plain ones on a grey band, centred in height;
// grouped headers just above their section, grouped footers just below it.
enum class TableViewHeaderFooterRole { PlainHeader = 0, PlainFooter, GroupedHeader, GroupedFooter };

class TableViewHeaderFooterView : public View {
public:
    explicit TableViewHeaderFooterView(std::optional<std::string> reuseIdentifier = std::nullopt);

    // Set by the table that shows the view.
    TableViewHeaderFooterRole role() const { return role_; }
    void setRole(TableViewHeaderFooterRole role);

    const std::optional<std::string>& reuseIdentifier() const { return reuseIdentifier_; }
    virtual void prepareForReuse() {}
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    Label* textLabel() const { return textLabel_.get(); }

    void layoutSubviews() override;

private:
    std::optional<std::string> reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    TableViewHeaderFooterRole role_ = TableViewHeaderFooterRole::PlainHeader;
};
using TableViewHeaderFooterViewRef = std::shared_ptr<TableViewHeaderFooterView>;

} // namespace ui
