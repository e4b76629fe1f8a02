// TableView: a scroll view of rows in sections, in the plain style (rows edge to edge, section headers over them)
// or the grouped style (sections set apart by their headers and footers). Its data source gives the counts and the
// cells; its delegate the heights, header and footer views, and hears of selection and display. Only the rows in
// view (plus a margin of one screen) have cells; cells that leave it go back to a reuse queue by their reuse
// identifier, from which the data source dequeues them. Row heights are the delegate's, the table's `rowHeight`,
// or, for rows of automatic height, the cell's own fitting height measured when the row is first shown (estimated
// until then). Batch updates (insert, delete and reload rows and sections between beginUpdates and endUpdates) are
// checked against the data source's counts before and after, and a mismatch raises an internal-inconsistency
// exception naming the section and the counts; valid updates animate. A swipe to the left on a row shows the
// delegate's trailing actions, or, for a row without them that the delegate gives the delete editing style, one
// destructive "Delete" button that commits the deletion through the data source. Hairline separators set rows apart
// (none under a section's last row); a plain table's section headers stay pinned at the top of the view (below the
// insets) while their section scrolls under them, and footers at the bottom. In editing mode the rows show delete or
// insert controls, whose actions reach the data source's commit, and rows the data source lets move show a grip that
// drags them to a new place, which the data source is told of. The data source and delegate are held weakly. Main queue
// only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Graphics/Color.h"
#include "UI/BatchUpdates.h"
#include "UI/IndexPath.h"
#include "UI/ScrollView.h"
#include "UI/TableViewCell.h"

namespace ui {

class TableView;

inline constexpr double kTableViewAutomaticDimension = -1;

enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class TableViewScrollPosition { None = 0, Top, Middle, Bottom };
enum class TableViewRowAnimation { Fade = 0, Right, Left, Top, Bottom, None, Middle, Automatic = 100 };
enum class TableViewCellSeparatorStyle { None = 0, SingleLine = 1, SingleLineEtched = 2 };

// An action shown when a row is swiped: its handler is told when the action's button is tapped and calls the
// completion with whether the action was performed.
class ContextualAction {
public:
    enum class Style { Normal = 0, Destructive = 1 };
    using Handler = std::function<void(ContextualAction&, View& sourceView, std::function<void(bool)> completion)>;
    static std::shared_ptr<ContextualAction> contextualActionWithStyle(Style style, std::string title, Handler handler);
    Style style() const { return style_; }
    const std::string& title() const { return title_; }
    std::optional<gfx::Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<gfx::Color> c) { backgroundColor_ = std::move(c); }
    const Handler& handler() const { return handler_; }

private:
    Style style_ = Style::Normal;
    std::string title_;
    Handler handler_;
    std::optional<gfx::Color> backgroundColor_;
};

struct SwipeActionsConfiguration {
    std::vector<std::shared_ptr<ContextualAction>> actions;
    bool performsFirstActionWithFullSwipe = true;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual std::size_t numberOfSectionsInTableView(TableView&) { return 1; }
    virtual std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t section) = 0;
    virtual TableViewCellRef tableViewCellForRowAtIndexPath(TableView&, const IndexPath& indexPath) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView&, std::size_t) {
        return std::nullopt;
    }
    // Editing: whether a row shows its editing control, and the tap that confirmed a deletion or asked for an
    // insertion (the data source changes its data and tells the table, e.g. with deleteRowsAtIndexPaths).
    virtual bool tableViewCanEditRowAtIndexPath(TableView&, const IndexPath&) { return true; }
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, TableViewCellEditingStyle, const IndexPath&) {
    }
    // Reordering: a data source that moves rows answers true for them and moves its data when told; the table
    // has already moved the row on screen.
    virtual bool tableViewCanMoveRowAtIndexPath(TableView&, const IndexPath&) { return false; }
    virtual void tableViewMoveRowAtIndexPathToIndexPath(TableView&, const IndexPath& /*from*/,
                                                        const IndexPath& /*to*/) {}
};

// Every answer is optional: an empty one means the delegate leaves it to the table.
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<double> tableViewEstimatedHeightForRowAtIndexPath(TableView&, const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, std::size_t) { return std::nullopt; }
    virtual std::optional<double> tableViewHeightForFooterInSection(TableView&, std::size_t) { return std::nullopt; }
    virtual ViewRef tableViewViewForHeaderInSection(TableView&, std::size_t) { return nullptr; }
    virtual ViewRef tableViewViewForFooterInSection(TableView&, std::size_t) { return nullptr; }
    virtual void tableViewWillDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
    virtual void tableViewDidEndDisplayingCell(TableView&, TableViewCell&, const IndexPath&) {}
    virtual bool tableViewShouldHighlightRowAtIndexPath(TableView&, const IndexPath&) { return true; }
    // The row to select instead, or none to select nothing.
    virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, const IndexPath& p) { return p; }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual std::optional<IndexPath> tableViewWillDeselectRowAtIndexPath(TableView&, const IndexPath& p) { return p; }
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath&) {}
    virtual std::optional<SwipeActionsConfiguration>
    tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(TableView&, const IndexPath&) {
        return std::nullopt;
    }
    // Editing: the control a row shows (none: delete) and the title of its delete button (none: "Delete"). Outside
    // the editing mode, a row answered with Delete (and no trailing actions) swipes open on that delete button.
    virtual std::optional<TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(TableView&,
                                                                                            const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<std::string> tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(TableView&,
                                                                                                  const IndexPath&) {
        return std::nullopt;
    }
    // Where a dragged row may go when the drag proposes `proposed` (the proposal unless the delegate says).
    virtual IndexPath tableViewTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(TableView&,
                                                                                           const IndexPath& /*from*/,
                                                                                           const IndexPath& proposed) {
        return proposed;
    }
};

class TableView : public ScrollView {
public:
    using CellFactory = std::function<TableViewCellRef(const std::string& reuseIdentifier)>;
    using HeaderFooterFactory = std::function<TableViewHeaderFooterViewRef(const std::string& reuseIdentifier)>;

    explicit TableView(const Rect& frame = Rect(), TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    TableViewStyle style() const { return style_; }

    const std::weak_ptr<TableViewDataSource>& dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<TableViewDataSource> d);
    const std::weak_ptr<TableViewDelegate>& tableDelegate() const { return tableDelegate_; }
    // Also the scroll view's delegate.
    void setDelegate(const std::shared_ptr<TableViewDelegate>& d);

    // Heights. Rows of kTableViewAutomaticDimension take their cell's fitting height.
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double h);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; }
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double h) { sectionFooterHeight_ = h; }
    const ViewRef& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(ViewRef v);
    const ViewRef& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(ViewRef v);
    // Separators: the left and right inset of the lines between rows (cells may set their own), their colour and
    // style.
    const EdgeInsets& separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& i);
    const gfx::Color& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<gfx::Color> c);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s);

    // Reuse.
    void registerClassForCellReuseIdentifier(CellFactory factory, const std::string& identifier);
    void registerClassForHeaderFooterViewReuseIdentifier(HeaderFooterFactory factory, const std::string& identifier);
    // A cell waiting for reuse under the identifier, or null.
    TableViewCellRef dequeueReusableCellWithIdentifier(const std::string& identifier);
    // A cell waiting for reuse or a new one of the registered kind; raises when nothing is registered.
    TableViewCellRef dequeueReusableCellWithIdentifier(const std::string& identifier, const IndexPath& indexPath);
    TableViewHeaderFooterViewRef dequeueReusableHeaderFooterViewWithIdentifier(const std::string& identifier);
    // How many distinct cells the data source has handed the table (a measure of reuse).
    std::size_t numberOfCellsCreated() const { return cellsCreated_; }

    // Data.
    void reloadData();
    std::size_t numberOfSections() const;
    std::size_t numberOfRowsInSection(std::size_t section) const;

    // Geometry, in content coordinates.
    Rect rectForSection(std::size_t section) const;
    Rect rectForRowAtIndexPath(const IndexPath& p) const;
    Rect rectForHeaderInSection(std::size_t section) const;
    Rect rectForFooterInSection(std::size_t section) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
    std::vector<IndexPath> indexPathsForRowsInRect(const Rect& rect) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    // The cell of a row on screen, or null.
    TableViewCellRef cellForRowAtIndexPath(const IndexPath& p) const;
    std::vector<TableViewCellRef> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    ViewRef headerViewForSection(std::size_t section) const;
    ViewRef footerViewForSection(std::size_t section) const;
    void scrollToRowAtIndexPath(const IndexPath& p, TableViewScrollPosition position, bool animated);

    // Batch updates. Outside a beginUpdates/endUpdates pair each change is an update of its own.
    void beginUpdates();
    void endUpdates();
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = nullptr);
    void insertSections(const IndexSet& sections, TableViewRowAnimation animation);
    void deleteSections(const IndexSet& sections, TableViewRowAnimation animation);
    void reloadSections(const IndexSet& sections, TableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void moveRowAtIndexPath(const IndexPath& from, const IndexPath& to);

    // Selection.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool a) { allowsMultipleSelection_ = a; }
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const;
    void selectRowAtIndexPath(const std::optional<IndexPath>& p, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& p, bool animated);

    // Editing mode.
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool a) { allowsSelectionDuringEditing_ = a; }
    // The row that shows its delete button, if any.
    std::optional<IndexPath> rowShowingDeleteConfirmation() const { return confirmingRow_; }
    // The row being dragged by its grip, if any (its place as the drag has moved it so far).
    std::optional<IndexPath> reorderingRow() const;

    // Swipe actions: the row whose actions are shown, and a way to show or hide them from code.
    std::optional<IndexPath> swipedRow() const { return swipedRow_; }
    void showSwipeActionsForRowAtIndexPath(const IndexPath& p);
    void hideSwipeActions();
    // The action buttons shown on the swiped row, right to left.
    std::vector<ViewRef> swipeActionButtons() const { return swipeButtons_; }

    void layoutSubviews() override;
    void setFrame(const Rect& frame) override;

    // From cells: a touch on a cell ended inside it, or began (to highlight).
    void cellWasTapped(TableViewCell& cell);
    bool cellShouldHighlight(TableViewCell& cell);
    void accessoryButtonTapped(TableViewCell& cell);
    // From cells in editing mode: the editing control and the delete button were tapped.
    void editingControlTapped(TableViewCell& cell);
    void deleteConfirmationTapped(TableViewCell& cell);

protected:
    void handlePan(PanGestureRecognizer& pan) override;

private:
    struct SectionLayout {
        double top = 0, headerHeight = 0, footerHeight = 0;
        std::vector<double> rowTops; // row i's top, relative to the section's first row; one extra at the end
        std::vector<bool> measured;
        std::optional<std::string> headerTitle, footerTitle;
        double rowsHeight() const { return rowTops.empty() ? 0 : rowTops.back(); }
        double height() const { return headerHeight + rowsHeight() + footerHeight; }
    };
    using Update = BatchUpdate;

    std::shared_ptr<TableViewDataSource> source() const { return dataSource_.lock(); }
    std::shared_ptr<TableViewDelegate> tdelegate() const { return tableDelegate_.lock(); }
    void ensureData() const;
    void rebuildLayout();
    void rebuildSection(std::size_t section, std::size_t rows);
    void restackSections();
    double defaultRowHeight(const IndexPath& p) const;
    double headerHeightFor(std::size_t section, bool hasTitle) const;
    double footerHeightFor(std::size_t section, bool hasTitle) const;
    double contentTopOfRows() const;
    // Puts `v` in `slot` and among the subviews in place of the view the slot held.
    void replaceSubview(ViewRef& slot, ViewRef v);
    void removeSectionViews();
    void updateContentSize();
    // Lays out the cells and section views for the visible rectangle (plus one screen below and above).
    void layoutVisible(bool animated);
    TableViewCellRef makeCell(const IndexPath& p);
    void enqueueCell(const TableViewCellRef& cell, const IndexPath& p);
    void applyUpdate(Update update, std::function<void(bool)> completion);
    void layoutSwipe();
    bool canScrollHorizontallyForSwipe() const;
    // The delegate's trailing actions for a row, else the single "Delete" of a row it gives the delete style.
    std::optional<SwipeActionsConfiguration> trailingSwipeConfiguration(const IndexPath& p);
    void selectWithDelegate(const IndexPath& p);
    // Editing controls and separators of a cell shown for a row.
    void configureCell(TableViewCell& cell, const IndexPath& p, bool animated);
    void configureSeparators();
    void hideDeleteConfirmation();
    // Where a section's header or footer stands: its place in the content, or pinned to the edge of the visible
    // area in the plain style while its section is in view.
    Rect shownRectForHeaderOrFooter(std::size_t section, bool header) const;
    // Reordering by the grip.
    bool beginReorder(const IndexPath& p, Point location);
    void continueReorder(Point location);
    void endReorder(bool cancelled);
    // Moves a row in the layout and the on-screen bookkeeping only (the data source hears at the end of a drag).
    void moveRowInLayout(const IndexPath& from, const IndexPath& to);
    // The data source's index of a row shown at `p` while a drag has moved rows on screen only.
    IndexPath dataIndexPath(const IndexPath& p) const;

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    double rowHeight_ = 44, estimatedRowHeight_ = 0;
    double sectionHeaderHeight_, sectionFooterHeight_;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    gfx::Color separatorColor_;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    ViewRef tableHeaderView_, tableFooterView_;

    bool editing_ = false, allowsSelectionDuringEditing_ = false;
    std::optional<IndexPath> confirmingRow_;
    struct Reorder {
        IndexPath source, current;
        TableViewCellRef cell;
        double grabY = 0; // from the cell's top to the finger
    };
    std::optional<Reorder> reorder_;

    mutable bool loaded_ = false;
    std::vector<SectionLayout> sections_;
    std::map<IndexPath, TableViewCellRef> visible_;
    std::map<std::size_t, ViewRef> headers_, footers_;
    std::unordered_map<std::string, std::vector<TableViewCellRef>> reuseQueue_;
    std::unordered_map<std::string, std::vector<TableViewHeaderFooterViewRef>> headerQueue_;
    std::unordered_map<std::string, CellFactory> cellFactories_;
    std::unordered_map<std::string, HeaderFooterFactory> headerFactories_;
    std::size_t cellsCreated_ = 0;

    int updateDepth_ = 0;
    Update pending_;
    std::vector<std::function<void(bool)>> pendingCompletions_;

    bool allowsSelection_ = true, allowsMultipleSelection_ = false;
    std::vector<IndexPath> selected_;

    std::optional<IndexPath> swipedRow_;
    std::vector<ViewRef> swipeButtons_;
    std::optional<SwipeActionsConfiguration> swipeConfiguration_;
    bool swiping_ = false;
    double swipeStartX_ = 0, swipeOffset_ = 0;
};

} // namespace ui
