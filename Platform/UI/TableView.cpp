/*
 * Shows the sections and rows of a data source in a scroll view, with cells for the rows in view
 * plus a row being swiped or dragged. The geometry is a lazily built cache: setters that make it
 * stale clear loaded_ and ask for layout, and the next query or layout pass rebuilds it.
 * layoutVisible then brings cells, separators, section views and swipe buttons in line with the
 * bounds. Batch updates and reordering change sections_, visible_ and selected_ together, since
 * these share one set of index paths. Pans enter through handlePan, which chooses between moving a
 * row, swiping it open and scrolling.
 */
#include "UI/TableView.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Foundation/Error.h"
#include "UI/BatchUpdates.h"
#include "UI/Button.h"

namespace ui {

namespace {

// Shared by the row movements, the fade of leaving cells and the empty animation that carries a
// batch's completion, so that these end together.
constexpr double kTableUpdateDuration = 0.3;
// Height of a grouped section's header or footer that has a title, when the delegate names no
// height.
constexpr double kGroupedTitleHeight = 38;
constexpr double kSwipeButtonMinimumWidth = 74;

// Keeps the cells of the pairs in their order and drops the index paths. The result owns nothing,
// so each entry must be locked and checked before use.
std::vector<std::weak_ptr<ui::TableViewCell>>
weakCells(const std::vector<std::pair<ui::IndexPath, ui::TableViewCellRef>>& cells) {
    std::vector<std::weak_ptr<ui::TableViewCell>> weak;
    weak.reserve(cells.size());
    for (const auto& entry : cells) {
        weak.push_back(entry.second);
    }
    return weak;
}

const gfx::Color kDefaultSeparatorColor = gfx::Color::colorWithRed(0.78, 0.78, 0.8, 1);
const gfx::Color kPlainHeaderBand = gfx::Color::colorWithWhite(0.97, 1);

[[noreturn]] void raiseTableError(const std::string& reason) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, reason);
}

// Where a row at `p` ends up when the row at `from` moves to `to` (p is not `from`).
IndexPath indexPathAfterMove(IndexPath p, const IndexPath& from, const IndexPath& to) {
    // The row is taken out first and put in second, so `to` counts in the section without the
    // moved row. Moving row 1 to 3: row 3 drops to 2 and stays there, while row 4 drops to 3,
    // which is not below 3, and goes back to 4.
    if (p.section == from.section && p.row > from.row) {
        --p.row;
    }
    if (p.section == to.section && p.row >= to.row) {
        ++p.row;
    }
    return p;
}

} // namespace

std::shared_ptr<ContextualAction> ContextualAction::contextualActionWithStyle(Style style, std::string title,
                                                                              Handler handler) {
    auto a = std::make_shared<ContextualAction>();
    a->style_ = style;
    a->title_ = std::move(title);
    a->handler_ = std::move(handler);
    return a;
}

// The style picks the default section heights. Grouped sections keep 18 points of space even
// without a title; in the plain style the 28 points count for a titled header or footer, and an
// untitled one takes none.
TableView::TableView(const Rect& frame, TableViewStyle style)
    : ScrollView(frame), style_(style), sectionHeaderHeight_(style == TableViewStyle::Grouped ? 18 : 28),
      sectionFooterHeight_(style == TableViewStyle::Grouped ? 18 : 28) {
    setAlwaysBounceVertical(true);
    setBackgroundColor(style == TableViewStyle::Grouped ? gfx::Color::colorWithRed(0.94, 0.94, 0.96, 1)
                                                        : gfx::Color::colorWithWhite(1, 1));
    separatorColor_ = kDefaultSeparatorColor;
}

void TableView::setSeparatorInset(const EdgeInsets& i) {
    separatorInset_ = i;
    // Separators take no part in the geometry, so the cache stays valid and the cells on screen
    // are updated in place. Cells made later get the new look from layoutVisible.
    configureSeparators();
}

void TableView::setSeparatorColor(std::optional<gfx::Color> c) {
    separatorColor_ = c.value_or(kDefaultSeparatorColor);
    configureSeparators();
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    configureSeparators();
}

TableView::~TableView() = default;

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> d) {
    dataSource_ = std::move(d);
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& d) {
    tableDelegate_ = d;
    // The same object serves as the scroll view's delegate. The cached geometry goes stale below
    // because row, header and footer heights come from the delegate.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d));
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setRowHeight(double h) {
    rowHeight_ = h;
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setEstimatedRowHeight(double h) {
    estimatedRowHeight_ = h;
    loaded_ = false;
    setNeedsLayout();
}

// Swaps the view held in `slot`, one of the table's own members, and keeps the view tree in step
// with it. A null `v` just takes the old view away. The callers mark the geometry stale, since the
// height of the new view shifts the content.
void TableView::replaceSubview(ViewRef& slot, ViewRef v) {
    if (slot) {
        slot->removeFromSuperview();
    }
    slot = std::move(v);
    if (slot) {
        addSubview(slot);
    }
}

void TableView::setTableHeaderView(ViewRef v) {
    replaceSubview(tableHeaderView_, std::move(v));
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setTableFooterView(ViewRef v) {
    replaceSubview(tableFooterView_, std::move(v));
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setFrame(const Rect& frame) {
    // Read before the base call, which changes the bounds. The cache holds vertical positions and
    // the rectangles take their width from the bounds when asked, so a new width needs a new
    // content size and a layout pass but no rebuild.
    const double oldWidth = bounds().width();
    ScrollView::setFrame(frame);
    if (oldWidth != bounds().width()) {
        updateContentSize();
        setNeedsLayout();
    }
}

// ---- Reuse ------------------------------------------------------------------------------------------------------

void TableView::registerClassForCellReuseIdentifier(CellFactory factory, const std::string& identifier) {
    cellFactories_[identifier] = std::move(factory);
}

void TableView::registerClassForHeaderFooterViewReuseIdentifier(HeaderFooterFactory factory,
                                                                const std::string& identifier) {
    headerFactories_[identifier] = std::move(factory);
}

// Hands out the cell queued last under the identifier, or null when none waits. prepareForReuse
// runs here, on the way out, and not when the cell is queued.
TableViewCellRef TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reuseQueue_.find(identifier);
    if (it == reuseQueue_.end() || it->second.empty()) {
        return nullptr;
    }
    TableViewCellRef cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Tries the queue first and then the registered factory, so a caller of this overload need not
// make cells itself. The exception is reached when the queue has none and no factory is
// registered.
TableViewCellRef TableView::dequeueReusableCellWithIdentifier(const std::string& identifier, const IndexPath&) {
    if (auto cell = dequeueReusableCellWithIdentifier(identifier)) {
        return cell;
    }
    auto f = cellFactories_.find(identifier);
    if (f == cellFactories_.end()) {
        raiseTableError("unable to dequeue a cell with identifier " + identifier +
              " - a class must be registered for the identifier");
    }
    return f->second(identifier);
}

// Works like the cell version with an index path, except that an unknown identifier gives null and
// raises nothing.
TableViewHeaderFooterViewRef TableView::dequeueReusableHeaderFooterViewWithIdentifier(const std::string& identifier) {
    auto it = headerQueue_.find(identifier);
    if (it != headerQueue_.end() && !it->second.empty()) {
        auto v = it->second.back();
        it->second.pop_back();
        v->prepareForReuse();
        return v;
    }
    auto f = headerFactories_.find(identifier);
    return f == headerFactories_.end() ? nullptr : f->second(identifier);
}

// ---- Data and geometry ------------------------------------------------------------------------------------------

void TableView::ensureData() const {
    // The const getters call this before they read sections_, hence the cast: building the cache
    // does not count as a change of the table. Setters can so be called in a row without asking
    // the data source each time.
    if (!loaded_) {
        const_cast<TableView*>(this)->rebuildLayout();
    }
}

// Section views are keyed by section number, so they are dropped together when the numbers may
// come to mean other sections. layoutVisible makes the ones it needs again.
void TableView::removeSectionViews() {
    for (auto* views : {&headers_, &footers_}) {
        for (auto& [s, v] : *views) {
            v->removeFromSuperview();
        }
        views->clear();
    }
}

void TableView::reloadData() {
    // Comes first because it finds the confirming row's cell through visible_, which is emptied
    // below.
    hideDeleteConfirmation();
    reorder_.reset();
    for (auto& [p, cell] : visible_) {
        enqueueCell(cell, p);
    }
    visible_.clear();
    removeSectionViews();
    selected_.clear();
    // With visible_ already empty this takes away the buttons and the swipe state but finds no
    // cell to put back, so no frame is computed from the geometry being discarded.
    hideSwipeActions();
    loaded_ = false;
    setNeedsLayout();
}

std::size_t TableView::numberOfSections() const {
    ensureData();
    return sections_.size();
}

std::size_t TableView::numberOfRowsInSection(std::size_t section) const {
    ensureData();
    FND_RAISE_IF(section >= sections_.size());
    // rowTops has one entry more than the section has rows, the last being the bottom of the last
    // row: three rows of 44 give 0, 44, 88, 132. An empty section holds the single entry 0.
    return sections_[section].rowTops.size() - 1;
}

// The height a row starts with. The first source that answers wins: the delegate's height,
// rowHeight_, the delegate's estimate, estimatedRowHeight_, and at last 44. A height of 0 from the
// delegate is taken as it is, while an estimate must be above 0 to count.
double TableView::defaultRowHeight(const IndexPath& p) const {
    auto d = tdelegate();
    if (d) {
        if (auto h = d->tableViewHeightForRowAtIndexPath(const_cast<TableView&>(*this), p);
            h && *h != kTableViewAutomaticDimension) {
            return *h;
        }
    }
    if (rowHeight_ != kTableViewAutomaticDimension) {
        return rowHeight_;
    }
    if (d) {
        if (auto e = d->tableViewEstimatedHeightForRowAtIndexPath(const_cast<TableView&>(*this), p); e && *e > 0) {
            return *e;
        }
    }
    return estimatedRowHeight_ > 0 ? estimatedRowHeight_ : 44;
}

// The delegate's height wins, and 0 from it hides the header. Without one a plain section with no
// title gets 0, and layoutVisible asks for no view where the height is 0, so a custom header there
// needs a height from the delegate too.
double TableView::headerHeightFor(std::size_t section, bool hasTitle) const {
    if (auto d = tdelegate()) {
        if (auto h = d->tableViewHeightForHeaderInSection(const_cast<TableView&>(*this), section);
            h && *h != kTableViewAutomaticDimension) {
            return *h;
        }
    }
    if (style_ == TableViewStyle::Grouped) {
        return hasTitle ? kGroupedTitleHeight : sectionHeaderHeight_;
    }
    return hasTitle ? sectionHeaderHeight_ : 0;
}

// Chooses in the same order as headerHeightFor, with the footer's own delegate call and default
// height.
double TableView::footerHeightFor(std::size_t section, bool hasTitle) const {
    if (auto d = tdelegate()) {
        if (auto h = d->tableViewHeightForFooterInSection(const_cast<TableView&>(*this), section);
            h && *h != kTableViewAutomaticDimension) {
            return *h;
        }
    }
    if (style_ == TableViewStyle::Grouped) {
        return hasTitle ? kGroupedTitleHeight : sectionFooterHeight_;
    }
    return hasTitle ? sectionFooterHeight_ : 0;
}

// Builds one section's cache from the row count the caller has already fetched. The titles are
// asked for before the heights, because whether a title exists decides the default height.
// sections_ must already have an entry for `s`.
void TableView::rebuildSection(std::size_t s, std::size_t rows) {
    auto src = source();
    SectionLayout& L = sections_[s];
    L = SectionLayout();
    if (src) {
        L.headerTitle = src->tableViewTitleForHeaderInSection(*this, s);
        L.footerTitle = src->tableViewTitleForFooterInSection(*this, s);
    }
    L.headerHeight = headerHeightFor(s, L.headerTitle.has_value());
    L.footerHeight = footerHeightFor(s, L.footerTitle.has_value());
    L.rowTops.assign(rows + 1, 0);
    // With an automatic rowHeight_ the rows start out unmeasured, and layoutVisible replaces the
    // height with the cell's fitting height when it makes the cell.
    L.measured.assign(rows, rowHeight_ != kTableViewAutomaticDimension);
    for (std::size_t r = 0; r < rows; ++r) {
        // Tops are a running sum counted from the section's first row, not from the top of the
        // table. A section can therefore move as a whole by a change of its `top` alone.
        L.rowTops[r + 1] = L.rowTops[r] + defaultRowHeight({s, r});
    }
}

void TableView::rebuildLayout() {
    auto src = source();
    // Without a data source the table has no sections, and the loop below, which uses `src`
    // unchecked, does not run.
    const std::size_t n = src ? src->numberOfSectionsInTableView(*this) : 0;
    sections_.assign(n, SectionLayout());
    for (std::size_t s = 0; s < n; ++s) {
        rebuildSection(s, src->tableViewNumberOfRowsInSection(*this, s));
    }
    // Set after the sections are built, so data source and delegate callbacks made during the loop
    // must not ask the table for its geometry: it would not count as loaded yet.
    loaded_ = true;
    restackSections();
}

double TableView::contentTopOfRows() const {
    return tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
}

// Places the sections under one another from their current heights and must run after any change
// of a row height. With a table header of 50 and sections of 100 and 200 the tops become 50 and
// 150, and the content ends at 350 before the table footer.
void TableView::restackSections() {
    double top = contentTopOfRows();
    for (auto& L : sections_) {
        L.top = top;
        top += L.height();
    }
    updateContentSize();
}

// Reads the end of the last section, so the tops must be up to date. Without sections the content
// is the table's header and footer views alone.
void TableView::updateContentSize() {
    double h = contentTopOfRows();
    if (!sections_.empty()) {
        h = sections_.back().top + sections_.back().height();
    }
    if (tableFooterView_) {
        h += tableFooterView_->frame().height();
    }
    setContentSize({bounds().width(), h});
}

Rect TableView::rectForSection(std::size_t s) const {
    ensureData();
    FND_RAISE_IF(s >= sections_.size());
    return Rect(0, sections_[s].top, bounds().width(), sections_[s].height());
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& p) const {
    ensureData();
    // rowTops.size() is the row count plus one, so this raises for a row at or past the count:
    // with three rows the size is 4, row 2 passes and row 3 raises.
    FND_RAISE_IF(p.section >= sections_.size() || p.row + 1 >= sections_[p.section].rowTops.size());
    const SectionLayout& L = sections_[p.section];
    return Rect(0, L.top + L.headerHeight + L.rowTops[p.row], bounds().width(),
                L.rowTops[p.row + 1] - L.rowTops[p.row]);
}

Rect TableView::rectForHeaderInSection(std::size_t s) const {
    ensureData();
    FND_RAISE_IF(s >= sections_.size());
    return Rect(0, sections_[s].top, bounds().width(), sections_[s].headerHeight);
}

Rect TableView::rectForFooterInSection(std::size_t s) const {
    ensureData();
    FND_RAISE_IF(s >= sections_.size());
    const SectionLayout& L = sections_[s];
    return Rect(0, L.top + L.headerHeight + L.rowsHeight(), bounds().width(), L.footerHeight);
}

// Gives the rows that overlap the rectangle from top to bottom, in ascending order. Sections are
// found by a linear walk and the first row within a section by binary search. The places of
// section headers and footers yield nothing.
std::vector<IndexPath> TableView::indexPathsForRowsInRect(const Rect& rect) const {
    ensureData();
    std::vector<IndexPath> out;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const SectionLayout& L = sections_[s];
        const double rowsTop = L.top + L.headerHeight;
        // Sections are stacked downwards, so once one starts below the rectangle the later ones do
        // too.
        if (L.top > rect.maxY()) {
            break;
        }
        // Passes over a section whose rows end at or above the rectangle, and one without rows,
        // whose rowTops has a single entry.
        if (rowsTop + L.rowsHeight() <= rect.minY() || L.rowTops.size() < 2) {
            continue;
        }
        // First row whose bottom lies below the rectangle's top, up to the last whose top lies above its bottom.
        auto first = std::upper_bound(L.rowTops.begin() + 1, L.rowTops.end(), rect.minY() - rowsTop);
        // `it` points at a row's bottom, hence the minus one. With tops 0, 44, 88, 132 and a
        // rectangle from 50 to 100, the first bottom above 50 is 88, so row 1 is first; row 2
        // starts at 88 and still counts, being above 100.
        for (auto it = first; it != L.rowTops.end(); ++it) {
            const std::size_t r = static_cast<std::size_t>(it - L.rowTops.begin()) - 1;
            if (rowsTop + L.rowTops[r] >= rect.maxY()) {
                break;
            }
            // Rows of no height are left out, so they get no cell and cannot be found by a point.
            if (L.rowTops[r + 1] > L.rowTops[r]) {
                out.push_back({s, r});
            }
        }
    }
    return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    // Asks for the rows in a very thin strip at the point's height. On the border between two rows
    // the lower one is found: at y 44 the first bottom above 44 belongs to row 1 when the rows are
    // 44 high.
    auto rows = indexPathsForRowsInRect(Rect(0, p.y, bounds().width(), 0.0001));
    if (rows.empty() || p.x < 0 || p.x >= bounds().width()) {
        return std::nullopt;
    }
    return rows.front();
}

// Compares addresses, so it tells where a cell stands now. The cell callbacks below start with it,
// because updates and reordering move a cell to another index path. A cell no longer in visible_,
// such as one fading out, gives none.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (const auto& [p, c] : visible_) {
        if (c.get() == cell) {
            return p;
        }
    }
    return std::nullopt;
}

// Null for a row that has no cell at the moment, even when the row exists. During a drag the key
// is the place where the row is shown, not its place in the data source.
TableViewCellRef TableView::cellForRowAtIndexPath(const IndexPath& p) const {
    auto it = visible_.find(p);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<TableViewCellRef> TableView::visibleCells() const {
    // visible_ is an ordered map, so cells come out in index path order. A swiped or dragged row
    // is among them even when it has left the bounds.
    std::vector<TableViewCellRef> out;
    for (const auto& [p, c] : visible_) {
        out.push_back(c);
    }
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (const auto& [p, c] : visible_) {
        out.push_back(p);
    }
    return out;
}

ViewRef TableView::headerViewForSection(std::size_t section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

ViewRef TableView::footerViewForSection(std::size_t section) const {
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second;
}

void TableView::scrollToRowAtIndexPath(const IndexPath& p, TableViewScrollPosition position, bool animated) {
    // Raises for a row that does not exist and loads the geometry if needed, so sections_ can be
    // read directly further down.
    Rect r = rectForRowAtIndexPath(p);
    const Rect b = bounds();
    // The visible area lies within the insets; in the plain style the section's pinned header covers its top.
    const double top = contentInset().top, visible = b.height() - top - contentInset().bottom;
    const double header = style_ == TableViewStyle::Plain ? sections_[p.section].headerHeight : 0;
    double y = b.y();
    switch (position) {
    case TableViewScrollPosition::Top:
        // Leaves room for the inset and the pinned header. A row at 440 with an inset of 64 and a
        // header of 28 gives the offset 348, so the row appears at 92, right under the header.
        y = r.minY() - top - header;
        break;
    case TableViewScrollPosition::Middle:
        y = r.midY() - top - visible / 2;
        break;
    case TableViewScrollPosition::Bottom:
        y = r.maxY() - top - visible;
        break;
    case TableViewScrollPosition::None:
        // The rectangle is stretched upwards by the header's height, so the scroll view brings the
        // row into view together with the strip that the pinned header covers.
        r.origin.y -= header;
        r.size.height += header;
        scrollRectToVisible(r, animated);
        return;
    }
    // Rows near either end cannot reach the wanted position without scrolling past the content, so
    // the offset stops at the limit.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({b.x(), y}, animated);
    if (!animated) {
        // Without an animation the cells at the new offset are made before returning, so the
        // caller can ask for the row's cell right away.
        layoutIfNeeded();
    }
}

// ---- Cells on screen --------------------------------------------------------------------------------------------

TableViewCellRef TableView::makeCell(const IndexPath& p) {
    auto src = source();
    // While a row is dragged the data source still has the old order, so the shown path is
    // translated before the cell is asked for. `p` itself stays the key for the selection and for
    // visible_.
    TableViewCellRef cell = src ? src->tableViewCellForRowAtIndexPath(*this, dataIndexPath(p)) : nullptr;
    if (!cell) {
        raiseTableError("the data source returned no cell for row " + std::to_string(p.row) + " of section " +
              std::to_string(p.section));
    }
    // Counts a cell the first time it reaches a table; cells that come back through reuse carry
    // the flag and are not counted again.
    if (!cell->handedToTable_) {
        cell->handedToTable_ = true;
        ++cellsCreated_;
    }
    cell->tableView_ = this;
    // Set either way: a selected row that scrolls back into view gets its look again, and a reused
    // cell loses that of its former row.
    cell->setSelected(std::find(selected_.begin(), selected_.end(), p) != selected_.end());
    configureCell(*cell, p, false);
    return cell;
}

// Retires a cell from the screen. The delegate is told while the cell is still in place and linked
// to the table. A cell without a reuse identifier is not queued. Taking the entry out of visible_
// is left to the caller.
void TableView::enqueueCell(const TableViewCellRef& cell, const IndexPath& p) {
    if (auto d = tdelegate()) {
        d->tableViewDidEndDisplayingCell(*this, *cell, p);
    }
    cell->removeFromSuperview();
    cell->tableView_ = nullptr;
    if (cell->reuseIdentifier()) {
        reuseQueue_[*cell->reuseIdentifier()].push_back(cell);
    }
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // The footer below is placed by the content size, which is correct only once the geometry is
    // loaded.
    ensureData();
    if (tableHeaderView_) {
        const Rect f = tableHeaderView_->frame();
        // Width follows the table but the height stays the view's own, since contentTopOfRows has
        // already counted it into the tops of the sections.
        tableHeaderView_->setFrame(Rect(0, 0, bounds().width(), f.height()));
    }
    if (tableFooterView_) {
        const Rect f = tableFooterView_->frame();
        tableFooterView_->setFrame(Rect(0, contentSize().height - f.height(), bounds().width(), f.height()));
    }
    layoutVisible(false);
}

// Makes the screen match the bounds: retires cells out of view, makes missing ones, places them,
// then sets separators, section views and swipe buttons. The geometry must be loaded. When
// animated, cells already present glide to their places and new ones fade in.
void TableView::layoutVisible(bool animated) {
    auto d = tdelegate();
    // Measuring can change which rows are in view, so the search is repeated, at most four times.
    // Ten rows estimated at 44 fill 440 points; if they measure 22 they fill 220, and the next
    // pass finds five more rows.
    for (int pass = 0; pass < 4; ++pass) {
        const Rect b = bounds();
        const auto wanted = indexPathsForRowsInRect(b);
        const std::set<IndexPath> wantedSet(wanted.begin(), wanted.end());
        for (auto it = visible_.begin(); it != visible_.end();) {
            // A dragged row and a swiped row keep their cells even out of view, since the gesture
            // still works on them.
            const bool dragged = reorder_ && reorder_->current == it->first;
            if (!wantedSet.count(it->first) && swipedRow_ != it->first && !dragged) {
                auto cell = it->second;
                // The key is copied because erase destroys the entry it lives in. The row is out
                // of visible_ before the delegate hears of it.
                const IndexPath p = it->first;
                it = visible_.erase(it);
                enqueueCell(cell, p);
            } else {
                ++it;
            }
        }
        bool heightsChanged = false;
        for (const IndexPath& p : wanted) {
            if (visible_.count(p)) {
                continue;
            }
            TableViewCellRef cell = makeCell(p);
            SectionLayout& L = sections_[p.section];
            if (!L.measured[p.row]) {
                // A row of automatic height: the cell's fitting height replaces the estimate.
                L.measured[p.row] = true;
                const double h = cell->sizeThatFits({b.width(), 0}).height;
                // A fitting height of 60 against an estimate of 44 gives a delta of 16, added to
                // this row's bottom and to the tops of the rows after it. The sections below are
                // shifted later, by restackSections.
                const double delta = h - (L.rowTops[p.row + 1] - L.rowTops[p.row]);
                if (delta != 0) {
                    for (std::size_t r = p.row + 1; r < L.rowTops.size(); ++r) {
                        L.rowTops[r] += delta;
                    }
                    heightsChanged = true;
                }
            }
            cell->setFrame(rectForRowAtIndexPath(p));
            if (animated) {
                // New cells start transparent, and `place` sets them to 1 within the animation,
                // which makes the fade.
                cell->setAlpha(0);
            }
            // Inserted at the very back, so rows that scroll in slide beneath the section headers
            // and footers.
            insertSubviewAtIndex(cell, 0);
            visible_[p] = cell;
            if (d) {
                d->tableViewWillDisplayCell(*this, *cell, dataIndexPath(p));
            }
        }
        if (heightsChanged) {
            // The later sections must move before the rows in view are worked out again in the
            // next pass.
            restackSections();
            continue;
        }
        break;
    }
    // Gives the cells their final frames, including those present before, because measured rows,
    // updates or a drag may have shifted them. It runs plainly or as the body of an animation.
    auto place = [&]() {
        for (auto& [p, cell] : visible_) {
            if (reorder_ && reorder_->current == p) {
                continue; // follows the finger
            }
            Rect f = rectForRowAtIndexPath(p);
            if (swipedRow_ == p) {
                // An open swipe keeps its sideways shift through layout passes.
                f = f.offsetBy(-swipeOffset_, 0);
            }
            cell->setFrame(f);
            cell->setAlpha(1);
        }
    };
    if (animated) {
        View::animateWithDuration(kTableUpdateDuration, place);
    } else {
        place();
    }
    // Runs once visible_ is settled, as the look depends on whether a row is the last of its
    // section.
    configureSeparators();

    // Section headers and footers in view, above the rows.
    const Rect b = bounds();
    // Handles headers and footers alike: drops views whose shown place has left the bounds, then
    // creates the missing ones and moves those present. Plain headers change their place as the
    // table scrolls, so the frame is set in each pass.
    auto sectionViews = [&](std::map<std::size_t, ViewRef>& views, bool header) {
        for (auto it = views.begin(); it != views.end();) {
            const std::size_t s = it->first;
            // The section number is tested first, because asking for the rectangle of a section
            // that no longer exists raises.
            const bool keep =
                s < sections_.size() && shownRectForHeaderOrFooter(s, header).intersection(b).height() > 0;
            if (!keep) {
                it->second->removeFromSuperview();
                it = views.erase(it);
            } else {
                ++it;
            }
        }
        for (std::size_t s = 0; s < sections_.size(); ++s) {
            const Rect r = shownRectForHeaderOrFooter(s, header);
            if (r.height() <= 0 || r.intersection(b).height() <= 0) {
                continue;
            }
            // Creates an empty entry when the section has no view yet. It is filled below or
            // erased again, so no null view stays in the map for the code that calls
            // removeFromSuperview on its entries.
            ViewRef& v = views[s];
            if (!v) {
                // The delegate's own view comes first, and a title is shown in a standard view
                // when there is none. With neither, the space stays empty and the delegate is
                // asked again at the next layout.
                v = d ? (header ? d->tableViewViewForHeaderInSection(*this, s)
                                : d->tableViewViewForFooterInSection(*this, s))
                      : nullptr;
                const auto& title = header ? sections_[s].headerTitle : sections_[s].footerTitle;
                if (!v && title) {
                    auto hf = View::make<TableViewHeaderFooterView>();
                    hf->textLabel()->setText(title);
                    v = hf;
                }
                if (!v) {
                    views.erase(s);
                    continue;
                }
                // The table's own kind of header takes the style's look: plain ones on their grey band.
                if (auto* hf = dynamic_cast<TableViewHeaderFooterView*>(v.get())) {
                    const bool plain = style_ == TableViewStyle::Plain;
                    hf->setRole(plain ? (header ? TableViewHeaderFooterRole::PlainHeader
                                                : TableViewHeaderFooterRole::PlainFooter)
                                      : (header ? TableViewHeaderFooterRole::GroupedHeader
                                                : TableViewHeaderFooterRole::GroupedFooter));
                    // A background colour that the delegate gave its view is left alone.
                    if (plain && !hf->backgroundColor()) {
                        hf->setBackgroundColor(kPlainHeaderBand);
                    }
                }
                addSubview(v);
            }
            // Added above the rows; rows that come later go beneath.
            v->setFrame(r);
        }
    };
    sectionViews(headers_, true);
    sectionViews(footers_, false);
    if (reorder_) {
        // The section views may just have been added on top, so the dragged row is raised above
        // them again.
        bringSubviewToFront(reorder_->cell.get());
    }
    layoutSwipe();
}

Rect TableView::shownRectForHeaderOrFooter(std::size_t s, bool header) const {
    const Rect r = header ? rectForHeaderInSection(s) : rectForFooterInSection(s);
    if (style_ != TableViewStyle::Plain || r.height() <= 0) {
        return r;
    }
    // Pinned to the visible area's edge while the rest of the section is in view: a header stops above its
    // section's footer, a footer below its section's header.
    const SectionLayout& L = sections_[s];
    const Rect b = bounds();
    double y = r.y();
    if (header) {
        const double top = b.y() + contentInset().top;
        const double last = L.top + L.height() - L.footerHeight - r.height();
        // With a section from 100 to 600, a header of 28 and no footer, `last` is 572. A visible
        // top of 300 pins the header at 300; at 590 it stays at 572 and is pushed out by the end
        // of its section.
        y = std::max(r.y(), std::min(top, last));
    } else {
        const double bottom = b.maxY() - contentInset().bottom;
        const double first = L.top + L.headerHeight;
        // The mirror image: for the same section with a footer of 28 at 572 and a visible bottom
        // of 400, the footer is shown at 372. It does not rise above 128, the end of the header.
        y = std::min(r.y(), std::max(bottom - r.height(), first));
    }
    return Rect(r.x(), y, r.width(), r.height());
}

// ---- Batch updates ----------------------------------------------------------------------------------------------

void TableView::beginUpdates() {
    // The outermost call loads the geometry, because applyUpdate takes the old row counts from it.
    // On a table not loaded yet this must happen before the data source changes its data, or the
    // old counts would already be the new ones.
    if (updateDepth_++ == 0) {
        ensureData();
        pending_ = Update();
    }
}

void TableView::endUpdates() {
    FND_RAISE_IF(updateDepth_ == 0);
    if (--updateDepth_ == 0) {
        // Edits and completions are moved out and the members emptied before they are applied, so
        // callbacks that start another batch find a clean slate.
        Update u = std::move(pending_);
        pending_ = Update();
        auto completions = std::move(pendingCompletions_);
        pendingCompletions_.clear();
        applyUpdate(std::move(u), [completions](bool finished) {
            for (const auto& c : completions) {
                if (c) {
                    c(finished);
                }
            }
        });
    }
}

void TableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    beginUpdates();
    // Added after beginUpdates, so the completion of a nested batch waits for the outermost
    // endUpdates and runs with the others. An empty one is skipped there.
    pendingCompletions_.push_back(std::move(completion));
    if (updates) {
        updates();
    }
    endUpdates();
}

// Wraps one edit in its own batch. Called alone, the edit is applied at once; inside an open batch
// it is just recorded, as the depth does not return to 0. Commas in `body` must stand within
// parentheses, or the preprocessor takes them for further arguments.
#define TABLE_UPDATE(body)                                                                                             \
    do {                                                                                                               \
        beginUpdates();                                                                                                \
        body;                                                                                                          \
        endUpdates();                                                                                                  \
    } while (0)

void TableView::insertSections(const IndexSet& s, TableViewRowAnimation) {
    TABLE_UPDATE(pending_.insertedSections.insert(s.begin(), s.end()));
}
void TableView::deleteSections(const IndexSet& s, TableViewRowAnimation) {
    TABLE_UPDATE(pending_.deletedSections.insert(s.begin(), s.end()));
}
void TableView::reloadSections(const IndexSet& s, TableViewRowAnimation) {
    TABLE_UPDATE(pending_.reloadedSections.insert(s.begin(), s.end()));
}
void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& p, TableViewRowAnimation) {
    TABLE_UPDATE(pending_.insertedIndexPaths.insert(pending_.insertedIndexPaths.end(), p.begin(), p.end()));
}
void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& p, TableViewRowAnimation) {
    TABLE_UPDATE(pending_.deletedIndexPaths.insert(pending_.deletedIndexPaths.end(), p.begin(), p.end()));
}
void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& p, TableViewRowAnimation) {
    TABLE_UPDATE(pending_.reloadedIndexPaths.insert(pending_.reloadedIndexPaths.end(), p.begin(), p.end()));
}
void TableView::moveRowAtIndexPath(const IndexPath& from, const IndexPath& to) {
    TABLE_UPDATE(pending_.movedIndexPaths.emplace_back(from, to));
}

#undef TABLE_UPDATE

void TableView::applyUpdate(Update u, std::function<void(bool)> completion) {
    if (reorder_) {
        // Puts the dragged row back first, so that sections_ and visible_ are in the order the
        // edits refer to.
        endReorder(true);
    }
    // A batch without edits asks the data source for nothing and completes at once, before
    // endUpdates returns.
    if (u.empty()) {
        if (completion) {
            completion(true);
        }
        return;
    }
    auto src = source();
    std::vector<std::size_t> oldCounts, newCounts;
    for (const auto& L : sections_) {
        // Taken from the cache, since the data source already answers with the new counts by now.
        oldCounts.push_back(L.rowTops.size() - 1);
    }
    newCounts.resize(src ? src->numberOfSectionsInTableView(*this) : 0);
    for (std::size_t t = 0; t < newCounts.size(); ++t) {
        newCounts[t] = src->tableViewNumberOfRowsInSection(*this, t);
    }
    // Built from the edits and both sets of counts before any row state changes. It then
    // translates old index paths into new ones for the cells and the selection.
    const CheckedBatchUpdate checked(std::move(u), oldCounts, newCounts, BatchUpdateEntries::Rows);

    // Both look up their row by its old index path, so they must run before visible_ and sections_
    // are replaced.
    hideSwipeActions();
    hideDeleteConfirmation();
    std::map<IndexPath, TableViewCellRef> kept;
    std::vector<std::pair<IndexPath, TableViewCellRef>> leaving;
    for (auto& [p, cell] : visible_) {
        if (auto q = checked.indexPathAfterUpdate(p)) {
            kept[*q] = cell;
        } else {
            // A row with no place after the update keeps its old path here, which the delegate is
            // given below.
            leaving.emplace_back(p, cell);
        }
    }
    selected_ = checked.indexPathsAfterUpdate(selected_);
    visible_ = std::move(kept);
    removeSectionViews();

    // The new geometry, keeping the heights that rows of automatic height were measured at.
    sections_.assign(newCounts.size(), SectionLayout());
    for (std::size_t t = 0; t < newCounts.size(); ++t) {
        rebuildSection(t, newCounts[t]);
    }
    // The sections have just been built by hand, so the next query must not build them again.
    loaded_ = true;
    restackSections();
    // Deleted rows can leave the content shorter than the old offset, so the table is brought back
    // into its scroll range before the visible rows are worked out.
    setContentOffset(
        {contentOffset().x, std::clamp(contentOffset().y, minimumContentOffset().y, maximumContentOffset().y)});
    // Rows that moved may edit otherwise in their new place.
    if (editing_) {
        for (auto& [p, cell] : visible_) {
            configureCell(*cell, p, false);
        }
    }

    // Cells that went fade out, then return to the reuse queue.
    auto self = std::static_pointer_cast<TableView>(sharedView());
    // The delegate is told at once, not when the fade ends. The cells are out of visible_ by now
    // but remain subviews until the completion removes them.
    for (auto& [p, cell] : leaving) {
        if (auto d = tdelegate()) {
            d->tableViewDidEndDisplayingCell(*this, *cell, p);
        }
    }
    View::animateWithDuration(
        kTableUpdateDuration,
        [&] {
            for (auto& [p, cell] : leaving) {
                cell->setAlpha(0);
            }
        },
        // The completion holds the table and the cells weakly: the fade's animations live on the cells' layers,
        // so strong references would make a cycle that keeps the table and its cells alive for good when it is
        // let go of before the fade ends.
        [weakSelf = std::weak_ptr<TableView>(self), leavingCells = weakCells(leaving)](bool) {
            auto self = weakSelf.lock();
            for (const auto& weakCell : leavingCells) {
                auto cell = weakCell.lock();
                if (!cell) {
                    continue;
                }
                cell->removeFromSuperview();
                // Undoes the fade, so the cell is opaque when it is handed out again.
                cell->setAlpha(1);
                cell->tableView_ = nullptr;
                // The queue belongs to the table, so the cell goes back there if the table is
                // still alive and is otherwise just detached.
                if (self && cell->reuseIdentifier()) {
                    self->reuseQueue_[*cell->reuseIdentifier()].push_back(cell);
                }
            }
        });
    layoutVisible(true);
    // The completion runs once the animations have ended.
    View::animateWithDuration(
        kTableUpdateDuration, [] {},
        [completion](bool finished) {
            if (completion) {
                completion(finished);
            }
        });
}

// ---- Selection --------------------------------------------------------------------------------------------------

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    // selected_ is kept in the order of selection. With several rows selected this gives the
    // lowest index path, not the latest choice.
    if (selected_.empty()) {
        return std::nullopt;
    }
    return *std::min_element(selected_.begin(), selected_.end());
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
    auto out = selected_;
    std::sort(out.begin(), out.end());
    return out;
}

// Selects from code and does not tell the delegate; taps go through selectWithDelegate, which
// does. No index path means that the whole selection is cleared.
void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& p, bool animated,
                                     TableViewScrollPosition position) {
    if (!p) {
        // Iterates over a copy, because deselecting erases from selected_.
        for (auto q : std::vector<IndexPath>(selected_)) {
            deselectRowAtIndexPath(q, animated);
        }
        return;
    }
    if (!allowsMultipleSelection_) {
        for (auto q : std::vector<IndexPath>(selected_)) {
            if (q != *p) {
                deselectRowAtIndexPath(q, animated);
            }
        }
    }
    // A row is listed once, however often it is selected.
    if (std::find(selected_.begin(), selected_.end(), *p) == selected_.end()) {
        selected_.push_back(*p);
    }
    // A row without a cell just gets its entry in selected_, and makeCell gives it the selected
    // look when it comes into view.
    if (auto cell = cellForRowAtIndexPath(*p)) {
        cell->setSelected(true, animated);
    }
    if (position != TableViewScrollPosition::None) {
        scrollToRowAtIndexPath(*p, position, animated);
    }
}

void TableView::deselectRowAtIndexPath(const IndexPath& p, bool animated) {
    selected_.erase(std::remove(selected_.begin(), selected_.end(), p), selected_.end());
    if (auto cell = cellForRowAtIndexPath(p)) {
        cell->setSelected(false, animated);
    }
}

bool TableView::cellShouldHighlight(TableViewCell& cell) {
    auto p = indexPathForCell(&cell);
    if (confirmingRow_) {
        // A touch elsewhere takes the delete button away rather than selecting.
        hideDeleteConfirmation();
        return false;
    }
    // While a swipe is open no row highlights, nor does one in editing mode unless selection is
    // allowed there.
    if (!p || !allowsSelection_ || swipedRow_ || (editing_ && !allowsSelectionDuringEditing_)) {
        return false;
    }
    auto d = tdelegate();
    return !d || d->tableViewShouldHighlightRowAtIndexPath(*this, *p);
}

// With multiple selection a tap on a selected row takes it out. With single selection such a tap
// goes on to selectWithDelegate, which leaves the row selected and tells the delegate again.
void TableView::cellWasTapped(TableViewCell& cell) {
    auto p = indexPathForCell(&cell);
    if (!p || !allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) {
        return;
    }
    auto d = tdelegate();
    const bool isSelected = std::find(selected_.begin(), selected_.end(), *p) != selected_.end();
    if (allowsMultipleSelection_ && isSelected) {
        // The delegate may veto with no index path or name another row, so what follows works on
        // its answer and not on the tapped row.
        auto q = d ? d->tableViewWillDeselectRowAtIndexPath(*this, *p) : p;
        if (q) {
            deselectRowAtIndexPath(*q, false);
            if (d) {
                d->tableViewDidDeselectRowAtIndexPath(*this, *q);
            }
        }
        return;
    }
    selectWithDelegate(*p);
}

// Keeps the order of the delegate's calls: will select, then will and did deselect for the former
// row, then did select. An empty answer to the first ends it with the selection unchanged.
void TableView::selectWithDelegate(const IndexPath& p) {
    auto d = tdelegate();
    auto q = d ? d->tableViewWillSelectRowAtIndexPath(*this, p) : std::optional<IndexPath>(p);
    if (!q) {
        return;
    }
    if (!allowsMultipleSelection_) {
        for (auto old : std::vector<IndexPath>(selected_)) {
            if (old == *q) {
                continue;
            }
            auto r = d ? d->tableViewWillDeselectRowAtIndexPath(*this, old) : std::optional<IndexPath>(old);
            if (r) {
                deselectRowAtIndexPath(*r, false);
                if (d) {
                    d->tableViewDidDeselectRowAtIndexPath(*this, *r);
                }
            }
        }
    }
    selectRowAtIndexPath(*q, false, TableViewScrollPosition::None);
    if (d) {
        d->tableViewDidSelectRowAtIndexPath(*this, *q);
    }
}

void TableView::accessoryButtonTapped(TableViewCell& cell) {
    auto p = indexPathForCell(&cell);
    if (auto d = tdelegate(); d && p) {
        d->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, *p);
    }
}

// ---- Editing ----------------------------------------------------------------------------------------------------

IndexPath TableView::dataIndexPath(const IndexPath& p) const {
    // Translates a shown place into the data source's place during a drag, by undoing the move.
    // With row 1 dragged to 3, shown row 3 is data row 1, and shown row 2 is data row 3, since the
    // rows between have closed up.
    if (!reorder_ || reorder_->source == reorder_->current) {
        return p;
    }
    return p == reorder_->current ? reorder_->source : indexPathAfterMove(p, reorder_->current, reorder_->source);
}

std::optional<IndexPath> TableView::reorderingRow() const {
    return reorder_ ? std::optional<IndexPath>(reorder_->current) : std::nullopt;
}

// Works out the editing control and the grip for the row and hands them to the cell if something
// differs. Outside editing mode neither the data source nor the delegate is asked.
void TableView::configureCell(TableViewCell& cell, const IndexPath& p, bool animated) {
    auto src = source();
    auto d = tdelegate();
    auto style = TableViewCellEditingStyle::None;
    bool grip = false;
    if (editing_) {
        const IndexPath q = dataIndexPath(p);
        // An editable row gets the delete control unless the delegate names another style. A row
        // that may not be edited can still have a grip, which is decided separately.
        if (!src || src->tableViewCanEditRowAtIndexPath(*this, q)) {
            style = TableViewCellEditingStyle::Delete;
            if (d) {
                style = d->tableViewEditingStyleForRowAtIndexPath(*this, q).value_or(style);
            }
        }
        grip = src && src->tableViewCanMoveRowAtIndexPath(*this, q);
    }
    if (cell.editing_ != editing_ || cell.editingStyle_ != style || cell.showsReorder_ != grip) {
        cell.editing_ = editing_;
        if (!editing_) {
            cell.hideDeleteConfirmation();
        }
        cell.setEditingControls(style, grip, animated);
    }
}

void TableView::configureSeparators() {
    const bool lines = separatorStyle_ != TableViewCellSeparatorStyle::None;
    const bool grouped = style_ == TableViewStyle::Grouped;
    for (auto& [p, cell] : visible_) {
        // Separator setters can run after the geometry was rebuilt with fewer sections but before
        // layout has retired the cells, so such cells are passed over.
        if (p.section >= sections_.size()) {
            continue;
        }
        // Between rows; a grouped section is also edged above and below across the whole width.
        const bool last = p.row + 2 >= sections_[p.section].rowTops.size();
        TableViewCell::SeparatorLook look;
        look.color = separatorColor_;
        look.inset = separatorInset_;
        // In a section of three rows rowTops has 4 entries, so row 2 is the last, 2 + 2 being 4.
        // In the plain style it gets no line below; in the grouped style its line spans the full
        // width.
        look.bottom = lines && (!last || grouped);
        look.fullWidthBottom = grouped && last;
        look.top = lines && grouped && p.row == 0;
        if (!(cell->separatorLook_ == look) || (look.bottom && !cell->separator_) ||
            (look.top && !cell->topSeparator_)) {
            cell->setSeparatorLook(look);
        }
    }
}

void TableView::setEditing(bool editing, bool animated) {
    if (editing_ == editing) {
        return;
    }
    hideSwipeActions();
    hideDeleteConfirmation();
    if (reorder_) {
        endReorder(true);
    }
    editing_ = editing;
    if (editing && !allowsSelectionDuringEditing_) {
        // Entering editing mode clears the selection when rows cannot be selected there. The
        // delegate is not told.
        for (auto p : std::vector<IndexPath>(selected_)) {
            deselectRowAtIndexPath(p, false);
        }
    }
    for (auto& [p, cell] : visible_) {
        configureCell(*cell, p, animated);
    }
}

void TableView::hideDeleteConfirmation() {
    if (!confirmingRow_) {
        return;
    }
    // The cell may have scrolled away, so the state is cleared whether or not a cell is found.
    if (auto cell = cellForRowAtIndexPath(*confirmingRow_)) {
        cell->hideDeleteConfirmation();
    }
    confirmingRow_.reset();
}

void TableView::editingControlTapped(TableViewCell& cell) {
    auto p = indexPathForCell(&cell);
    if (!p || !editing_ || reorder_) {
        return;
    }
    if (cell.editingStyle() == TableViewCellEditingStyle::Insert) {
        // Insertion needs no confirmation and is committed on the first tap.
        hideDeleteConfirmation();
        if (auto src = source()) {
            src->tableViewCommitEditingStyleForRowAtIndexPath(*this, TableViewCellEditingStyle::Insert, *p);
        }
        return;
    }
    if (cell.editingStyle() != TableViewCellEditingStyle::Delete) {
        return;
    }
    // The first tap asks for the delete button; a second takes it away.
    const bool wasShowing = confirmingRow_ == p;
    // This clears confirmingRow_, so the comparison above must come first. It also closes the
    // button of another row, so that one row at a time asks for confirmation.
    hideDeleteConfirmation();
    if (wasShowing) {
        return;
    }
    auto d = tdelegate();
    std::optional<std::string> title =
        d ? d->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this, *p) : std::nullopt;
    cell.showDeleteConfirmation(title.value_or("Delete"));
    confirmingRow_ = p;
}

void TableView::deleteConfirmationTapped(TableViewCell& cell) {
    auto p = indexPathForCell(&cell);
    // Clears the state before the data source is called, since its commit is likely to change the
    // rows. The table does not remove the row itself; it passes the request on.
    hideDeleteConfirmation();
    if (!p) {
        return;
    }
    if (auto src = source()) {
        src->tableViewCommitEditingStyleForRowAtIndexPath(*this, TableViewCellEditingStyle::Delete, *p);
    }
}

// ---- Reordering -------------------------------------------------------------------------------------------------

bool TableView::beginReorder(const IndexPath& p, Point location) {
    auto cell = cellForRowAtIndexPath(p);
    if (!cell) {
        return false;
    }
    hideDeleteConfirmation();
    // Source and current place start out equal. The last value is how far below the row's top the
    // finger holds it: a touch at 110 on a row at 100 gives 10, so with the finger at 150 the
    // row's top is at 140.
    reorder_ = Reorder{p, p, cell, location.y - cell->frame().y()};
    // The row lifts above the others while it moves.
    cell->layer()->setShadowColor(gfx::Color::colorWithWhite(0, 1));
    cell->layer()->setShadowOpacity(0.25);
    cell->layer()->setShadowOffset({0, 0});
    cell->layer()->setShadowRadius(4);
    bringSubviewToFront(cell.get());
    return true;
}

void TableView::continueReorder(Point location) {
    Reorder& R = *reorder_;
    // The row follows the finger up and down within the rows of the table.
    const Rect own = rectForRowAtIndexPath(R.current);
    const double first = sections_.empty() ? 0 : sections_.front().top + sections_.front().headerHeight;
    const double end = sections_.empty() ? 0 : sections_.back().top + sections_.back().height();
    // The row stays between the first row's place and the end of the last section. The inner max
    // keeps the bounds in order when the content is shorter than that.
    const double y = std::clamp(location.y - R.grabY, first, std::max(first, end - own.height()));
    R.cell->setFrame(Rect(own.x(), y, own.width(), own.height()));

    // The place the row's middle is over: a row's slot in its own section; in another section, before or after
    // the row under it by which half it is over; a section's header or footer puts it first or last there.
    const double mid = y + own.height() / 2;
    std::optional<IndexPath> proposed;
    for (std::size_t s = 0; s < sections_.size() && !proposed; ++s) {
        const SectionLayout& L = sections_[s];
        // Takes the section that the row's middle lies in; the last section also takes whatever is
        // below it.
        if (mid < L.top || (mid >= L.top + L.height() && s + 1 < sections_.size())) {
            continue;
        }
        const std::size_t rows = L.rowTops.size() - 1;
        const bool own_section = s == R.current.section;
        const double rowsTop = L.top + L.headerHeight;
        if (mid < rowsTop) {
            proposed = IndexPath{s, 0};
        } else if (mid >= rowsTop + L.rowsHeight()) {
            // Within its own section the row already fills a slot, so the last place is rows - 1,
            // which cannot go below 0 because the section holds the row. In another section it is
            // added after the last one.
            proposed = IndexPath{s, own_section ? rows - 1 : rows};
        } else {
            auto it = std::upper_bound(L.rowTops.begin() + 1, L.rowTops.end(), mid - rowsTop);
            std::size_t r = static_cast<std::size_t>(it - L.rowTops.begin()) - 1;
            // Over a row from 0 to 44 of another section, a middle at 30 is past 22, so the
            // dragged row goes after that row; at 20 it would go before it.
            if (!own_section && mid - rowsTop > (L.rowTops[r] + L.rowTops[r + 1]) / 2) {
                ++r;
            }
            proposed = IndexPath{s, r};
        }
    }
    if (!proposed || *proposed == R.current) {
        return;
    }
    IndexPath target = *proposed;
    if (auto d = tdelegate()) {
        // The delegate is given the row's place in the data source and may answer with a different
        // target, which is checked below before use.
        target = d->tableViewTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(*this, R.source, target);
    }
    // A target must name a place the row can take.
    if (target == R.current || target.section >= sections_.size()) {
        return;
    }
    const std::size_t rows = sections_[target.section].rowTops.size() - 1;
    if (target.row > (target.section == R.current.section ? rows - 1 : rows)) {
        return;
    }
    moveRowInLayout(R.current, target);
    // Must follow the move directly: layoutVisible recognises the dragged cell by this path and
    // leaves its frame to the finger.
    R.current = target;
    layoutVisible(true);
}

// Ends the drag, which must be in progress. A cancelled move is undone in the layout and the data
// source hears nothing of it; a completed one is reported if the row has changed its place.
void TableView::endReorder(bool cancelled) {
    Reorder R = std::move(*reorder_);
    if (cancelled && R.current != R.source) {
        moveRowInLayout(R.current, R.source);
        R.current = R.source;
    }
    // Cleared before the layout below, so that the row is placed like the others again.
    reorder_.reset();
    R.cell->layer()->setShadowOpacity(0);
    // Back among the rows, beneath the section headers.
    sendSubviewToBack(R.cell.get());
    const Rect home = rectForRowAtIndexPath(R.current);
    View::animateWithDuration(kTableUpdateDuration, [&] { R.cell->setFrame(home); });
    layoutVisible(cancelled);
    if (!cancelled && R.current != R.source) {
        if (auto src = source()) {
            // The table has already moved the row in its own layout, so the data source has just
            // its data to reorder.
            src->tableViewMoveRowAtIndexPathToIndexPath(*this, R.source, R.current);
        }
    }
    // Grip and editing style can depend on the place, so they are asked for again under the final
    // index paths.
    for (auto& [p, cell] : visible_) {
        configureCell(*cell, p, false);
    }
}

void TableView::moveRowInLayout(const IndexPath& from, const IndexPath& to) {
    // Heights and measurement flags move with the row.
    SectionLayout& A = sections_[from.section];
    // Taken before the section is rebuilt without the row. For heights of 44, 60 and 50, moving
    // row 0 to 2 leaves 60 and 50 and then gives 60, 50, 44.
    const double h = A.rowTops[from.row + 1] - A.rowTops[from.row];
    const bool measured = A.measured[from.row];
    auto heights = [](const SectionLayout& L) {
        std::vector<double> out;
        for (std::size_t r = 0; r + 1 < L.rowTops.size(); ++r) {
            out.push_back(L.rowTops[r + 1] - L.rowTops[r]);
        }
        return out;
    };
    auto setHeights = [](SectionLayout& L, const std::vector<double>& hs) {
        L.rowTops.assign(hs.size() + 1, 0);
        for (std::size_t r = 0; r < hs.size(); ++r) {
            L.rowTops[r + 1] = L.rowTops[r] + hs[r];
        }
    };
    auto ha = heights(A);
    ha.erase(ha.begin() + static_cast<std::ptrdiff_t>(from.row));
    A.measured.erase(A.measured.begin() + static_cast<std::ptrdiff_t>(from.row));
    setHeights(A, ha);
    SectionLayout& B = sections_[to.section];
    // Read after the row has left its old section. When both are the same section, `to.row` counts
    // in the list without the row, as in indexPathAfterMove.
    auto hb = heights(B);
    hb.insert(hb.begin() + static_cast<std::ptrdiff_t>(to.row), h);
    B.measured.insert(B.measured.begin() + static_cast<std::ptrdiff_t>(to.row), measured);
    setHeights(B, hb);
    restackSections();

    std::map<IndexPath, TableViewCellRef> moved;
    for (auto& [p, cell] : visible_) {
        // Filled into a new map, because changing keys one by one would overwrite rows that have
        // not moved yet.
        moved[p == from ? to : indexPathAfterMove(p, from, to)] = cell;
    }
    visible_ = std::move(moved);
    for (auto& p : selected_) {
        p = p == from ? to : indexPathAfterMove(p, from, to);
    }
}

// ---- Swipe actions ----------------------------------------------------------------------------------------------

void TableView::handlePan(PanGestureRecognizer& pan) {
    // A pan is offered to a running reorder first, then to a grip, then to a swipe. The scroll
    // view gets what none of these takes, so the table does not scroll while a row is dragged or
    // swiped.
    const auto state = pan.state();
    if (reorder_) {
        if (state == GestureRecognizerState::Ended) {
            endReorder(false);
        } else if (state == GestureRecognizerState::Cancelled || state == GestureRecognizerState::Failed) {
            endReorder(true);
        } else {
            continueReorder(pan.locationInView(this));
        }
        return;
    }
    if (state == GestureRecognizerState::Began && editing_) {
        // A drag that starts on a row's grip moves the row.
        const Point at = pan.locationInView(this);
        const Point t = pan.translationInView(this);
        // The recognizer begins after the finger has moved a little, so the translation is
        // subtracted to find where it went down. Otherwise a grip could be missed.
        const Point start{at.x - t.x, at.y - t.y};
        for (const auto& [p, cell] : visible_) {
            View* grip = cell->reorderControl();
            if (grip && grip->pointInside(grip->convertPointFromView(start, this), nullptr) && beginReorder(p, at)) {
                continueReorder(at);
                // Leaves the loop at once, since continueReorder may have replaced the map being
                // walked.
                return;
            }
        }
    }
    if (state == GestureRecognizerState::Began) {
        const Point t = pan.translationInView(nullptr);
        // Swipes need a mostly horizontal drag outside editing mode, and a table whose content is
        // no wider than its bounds.
        if (!editing_ && std::fabs(t.x) > std::fabs(t.y) && !canScrollHorizontallyForSwipe()) {
            const Point at = pan.locationInView(this);
            if (auto p = indexPathForRowAtPoint({at.x - t.x, at.y - t.y})) {
                if (swipedRow_ && *swipedRow_ != *p) {
                    hideSwipeActions();
                }
                auto config = trailingSwipeConfiguration(*p);
                if (config && !config->actions.empty()) {
                    swiping_ = true;
                    // A drag on the row that is already open goes on from its offset: open at 74,
                    // a drag of 20 to the right leaves 54.
                    swipeStartX_ = swipedRow_ == p ? swipeOffset_ : 0;
                    swipeConfiguration_ = config;
                    showSwipeActionsForRowAtIndexPath(*p);
                    swipeOffset_ = std::max(0.0, swipeStartX_ - t.x);
                    layoutSwipe();
                    return;
                }
            }
        }
        // Reached by a drag that opens no swipe, such as a vertical one, so an open row closes
        // when scrolling begins.
        hideSwipeActions();
    }
    if (swiping_) {
        const Point t = pan.translationInView(nullptr);
        swipeOffset_ = std::max(0.0, swipeStartX_ - t.x);
        if (state == GestureRecognizerState::Ended || state == GestureRecognizerState::Cancelled) {
            // Cleared before the row is shown again, because showSwipeActionsForRowAtIndexPath
            // opens to the full width of the buttons only outside a drag.
            swiping_ = false;
            // More than 40 points snaps open and anything less, or exactly 40, closes.
            if (swipeOffset_ > 40) {
                auto p = *swipedRow_;
                swipeOffset_ = 0;
                showSwipeActionsForRowAtIndexPath(p);
            } else {
                hideSwipeActions();
            }
            return;
        }
        layoutSwipe();
        return;
    }
    ScrollView::handlePan(pan);
}

bool TableView::canScrollHorizontallyForSwipe() const {
    return contentSize().width > bounds().width();
}

std::optional<SwipeActionsConfiguration> TableView::trailingSwipeConfiguration(const IndexPath& p) {
    auto d = tdelegate();
    if (!d) {
        return std::nullopt;
    }
    // Any configuration from the delegate is final: one with an empty list of actions also
    // prevents the standard delete button below.
    if (auto config = d->tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(*this, p)) {
        return config;
    }
    // A row the delegate marks for deletion (and the data source lets edit) is swiped open on one "Delete"
    // button, which hands the deletion to the data source's commit like the editing mode's delete button does.
    auto src = source();
    if (editing_ || !src || !src->tableViewCanEditRowAtIndexPath(*this, p) ||
        d->tableViewEditingStyleForRowAtIndexPath(*this, p) != TableViewCellEditingStyle::Delete) {
        return std::nullopt;
    }
    const std::string title =
        d->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this, p).value_or("Delete");
    // The table keeps the configuration and thus the action, so a strong reference in its handler
    // would keep the table alive through itself.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    auto action = ContextualAction::contextualActionWithStyle(
        ContextualAction::Style::Destructive, title,
        [weak, p](ContextualAction&, View&, const std::function<void(bool)>& completion) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            auto* table = static_cast<TableView*>(self.get());
            // The buttons go before the data source changes its rows, so that a deleted row leaves no open swipe.
            completion(true);
            if (auto dataSource = table->source()) {
                dataSource->tableViewCommitEditingStyleForRowAtIndexPath(*table, TableViewCellEditingStyle::Delete, p);
            }
        });
    return SwipeActionsConfiguration{{action}, true};
}

void TableView::showSwipeActionsForRowAtIndexPath(const IndexPath& p) {
    // The configuration is kept while the same row stays open, so the delegate is not asked again
    // when a drag on it ends.
    if (!swipeConfiguration_ || swipedRow_ != p) {
        swipeConfiguration_ = trailingSwipeConfiguration(p);
    }
    // The old buttons are still there at this point; a row without actions or without a cell on
    // screen gets no new ones.
    if (!swipeConfiguration_ || swipeConfiguration_->actions.empty() || !cellForRowAtIndexPath(p)) {
        return;
    }
    for (auto& b : swipeButtons_) {
        b->removeFromSuperview();
    }
    swipeButtons_.clear();
    swipedRow_ = p;
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    double total = 0;
    for (const auto& action : swipeConfiguration_->actions) {
        auto button = View::make<Button>();
        button->setTitle(action->title(), kControlStateNormal);
        button->setBackgroundColor(action->backgroundColor().value_or(
            action->style() == ContextualAction::Style::Destructive ? gfx::Color::colorWithRed(1, 0.23, 0.19, 1)
                                                                    : gfx::Color::colorWithWhite(0.78, 1)));
        // A title 50.2 wide gives 51 + 30, so 81; one 30 wide would give 60 and is raised to the
        // minimum of 74. The height follows in layoutSwipe.
        const double w = std::max(kSwipeButtonMinimumWidth, std::ceil(button->sizeThatFits({0, 0}).width) + 30);
        button->setFrame(Rect(0, 0, w, 0));
        total += w;
        auto* raw = button.get();
        button->addTarget(
            nullptr,
            [weak, action, raw](Control&, Event*) {
                // The button is captured as a plain pointer, as this handler belongs to the button
                // and a shared one would hold it in a cycle. The row stays open until the action
                // calls the completion it is given.
                if (action->handler()) {
                    action->handler()(*action, *raw, [weak](bool) {
                        if (auto self = weak.lock()) {
                            static_cast<TableView*>(self.get())->hideSwipeActions();
                        }
                    });
                }
            },
            kControlEventTouchUpInside);
        addSubview(button);
        swipeButtons_.push_back(button);
    }
    // During a drag the finger sets the offset; otherwise the row opens by the whole width of its
    // buttons.
    if (!swiping_) {
        swipeOffset_ = total;
    }
    layoutSwipe();
}

void TableView::hideSwipeActions() {
    for (auto& b : swipeButtons_) {
        b->removeFromSuperview();
    }
    swipeButtons_.clear();
    // Remembered before the state is cleared, to put the cell back. Without an open row the rest
    // does nothing, so other methods can call this freely.
    const auto row = swipedRow_;
    swipedRow_.reset();
    swipeConfiguration_.reset();
    swipeOffset_ = 0;
    swiping_ = false;
    if (row) {
        // The geometry may no longer have the row, and rectForRowAtIndexPath would raise for it,
        // so both indices are checked first.
        if (auto cell = cellForRowAtIndexPath(*row);
            cell && row->section < sections_.size() && row->row + 1 < sections_[row->section].rowTops.size()) {
            cell->setFrame(rectForRowAtIndexPath(*row));
        }
        // The open row may have been kept though it was out of view; the next layout pass can now
        // retire its cell.
        setNeedsLayout();
    }
}

void TableView::layoutSwipe() {
    if (!swipedRow_) {
        return;
    }
    auto cell = cellForRowAtIndexPath(*swipedRow_);
    if (!cell) {
        return;
    }
    const Rect r = rectForRowAtIndexPath(*swipedRow_);
    cell->setFrame(r.offsetBy(-swipeOffset_, 0));
    // The buttons share the uncovered strip at the right, in order from the right edge.
    double total = 0;
    for (auto& b : swipeButtons_) {
        total += b->frame().width();
    }
    double x = r.maxX();
    // The share of the buttons' total width that is uncovered. With widths of 74 and 86 and an
    // offset of 80 it is 0.5, so their left edges lie 37 and 80 points from the row's right edge.
    // Zero total width is kept out of the division.
    const double scale = total > 0 ? swipeOffset_ / total : 0;
    for (auto& b : swipeButtons_) {
        const double w = b->frame().width();
        x -= w * scale;
        b->setFrame(Rect(x, r.y(), w, r.height()));
        bringSubviewToFront(b.get());
    }
}

} // namespace ui
