// MVTableDataSource: the content of a table view described as data, an ordered list of sections, each with an
// identifier, a title, a footer text and an ordered list of rows; each row names itself and the kind of cell that
// shows it (its reuse identifier). A screen keeps one model, answers its table view's questions from it, finds
// rows and sections by identifier or index path, and asks it for a cell of the row's kind. The model does not serve
// the table itself. The `rows` of a section and the `sections` of the model are observable by key path; every
// change through `mutableRows` / `mutableSections` replaces the whole list, so observers see each one.
//
// mvtv_attachToRow / mvtv_row tie a view inside a cell (a switch) to the row the cell shows; the row is held by the
// view. Sections hold their rows and the model its sections. Main queue only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/KeyValueObservable.h"
#include "UI/IndexPath.h"
#include "UI/TableView.h"

class MVTableDataSourceRow;
class MVTableDataSourceSection;
using MVTableDataSourceRowRef = std::shared_ptr<MVTableDataSourceRow>;
using MVTableDataSourceSectionRef = std::shared_ptr<MVTableDataSourceSection>;

// A list edited element by element, each edit storing a new whole list into the owner's observable property.
template <typename T> class MVTableDataSourceMutableArray {
public:
    explicit MVTableDataSourceMutableArray(fnd::Observable<std::vector<T>>& list) : list_(list) {}
    std::size_t count() const { return list_.get().size(); }
    T operator[](std::size_t index) const {
        auto items = list_.get();
        FND_RAISE_IF(index >= items.size());
        return items[index];
    }
    void addObject(T item) {
        auto items = list_.get();
        items.push_back(std::move(item));
        list_.set(std::move(items));
    }
    void insertObject(T item, std::size_t index) {
        auto items = list_.get();
        FND_RAISE_IF(index > items.size());
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
        list_.set(std::move(items));
    }
    void removeObjectAtIndex(std::size_t index) {
        auto items = list_.get();
        FND_RAISE_IF(index >= items.size());
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        list_.set(std::move(items));
    }
    void removeAllObjects() { list_.set({}); }

private:
    fnd::Observable<std::vector<T>>& list_;
};

class MVTableDataSourceRow : public fnd::Object {
public:
    MVTableDataSourceRow(std::string rowIdentifier, std::string reuseIdentifier);
    static MVTableDataSourceRowRef rowWithIdentifier(std::string rowIdentifier, std::string reuseIdentifier);

    const std::string& rowIdentifier() const { return rowIdentifier_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    std::string description() const;

private:
    std::string rowIdentifier_, reuseIdentifier_;
};

// What a section's setup block is given: it adds the section's rows in order.
class MVTableDataSourceRowSetup {
public:
    virtual ~MVTableDataSourceRowSetup() = default;
    virtual void addRow(const MVTableDataSourceRowRef& row) = 0;
};

class MVTableDataSourceRowSetupObject : public MVTableDataSourceRowSetup {
public:
    void addRow(const MVTableDataSourceRowRef& row) override { rows_.push_back(row); }
    const std::vector<MVTableDataSourceRowRef>& rows() const { return rows_; }

private:
    std::vector<MVTableDataSourceRowRef> rows_;
};

class MVTableDataSourceSection : public fnd::KeyValueObservable {
public:
    using SetupRows = std::function<void(MVTableDataSourceRowSetup&)>;

    MVTableDataSourceSection(std::string sectionIdentifier, std::optional<std::string> title,
                             std::vector<MVTableDataSourceRowRef> rows);
    // The rows that the block adds, in order; a null block or one that adds nothing gives no rows.
    MVTableDataSourceSection(std::string sectionIdentifier, std::optional<std::string> title,
                             const SetupRows& setupRows);
    static MVTableDataSourceSectionRef sectionWithIdentifier(std::string sectionIdentifier,
                                                             std::optional<std::string> title,
                                                             std::vector<MVTableDataSourceRowRef> rows);
    static MVTableDataSourceSectionRef
    sectionWithIdentifier(std::string sectionIdentifier, std::optional<std::string> title, const SetupRows& setupRows);

    const std::string& sectionIdentifier() const { return sectionIdentifier_; }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    const std::optional<std::string>& footerText() const { return footerText_; }
    void setFooterText(std::optional<std::string> text) { footerText_ = std::move(text); }

    std::vector<MVTableDataSourceRowRef> rows() const { return rows_.get(); }
    void setRows(std::vector<MVTableDataSourceRowRef> rows) { rows_.set(std::move(rows)); }
    fnd::Observable<std::vector<MVTableDataSourceRowRef>>& rowsProperty() { return rows_; }
    MVTableDataSourceMutableArray<MVTableDataSourceRowRef> mutableRows() {
        return MVTableDataSourceMutableArray<MVTableDataSourceRowRef>(rows_);
    }

    // The row at an index; raises past the end.
    MVTableDataSourceRowRef operator[](std::size_t index) const;
    void addRow(MVTableDataSourceRowRef row) { mutableRows().addObject(std::move(row)); }
    void insertRow(MVTableDataSourceRowRef row, std::size_t index) {
        mutableRows().insertObject(std::move(row), index);
    }
    void removeRowAtIndex(std::size_t index) { mutableRows().removeObjectAtIndex(index); }

    std::string description() const;

private:
    std::string sectionIdentifier_;
    std::optional<std::string> title_, footerText_;
    fnd::Observable<std::vector<MVTableDataSourceRowRef>> rows_;
};

class MVTableDataSource : public fnd::KeyValueObservable {
public:
    MVTableDataSource();

    std::vector<MVTableDataSourceSectionRef> sections() const { return sections_.get(); }
    void setSections(std::vector<MVTableDataSourceSectionRef> sections) { sections_.set(std::move(sections)); }
    fnd::Observable<std::vector<MVTableDataSourceSectionRef>>& sectionsProperty() { return sections_; }
    MVTableDataSourceMutableArray<MVTableDataSourceSectionRef> mutableSections() {
        return MVTableDataSourceMutableArray<MVTableDataSourceSectionRef>(sections_);
    }

    // The section at an index; raises past the end.
    MVTableDataSourceSectionRef operator[](std::size_t index) const;
    void addSection(MVTableDataSourceSectionRef section) { mutableSections().addObject(std::move(section)); }
    void insertSection(MVTableDataSourceSectionRef section, std::size_t index) {
        mutableSections().insertObject(std::move(section), index);
    }
    void removeSectionAtIndex(std::size_t index) { mutableSections().removeObjectAtIndex(index); }
    void removeAllSections() { mutableSections().removeAllObjects(); }

    // Whether the section exists and the row is below its row count.
    bool containsIndexPath(const ui::IndexPath& indexPath) const;
    // Raises unless the index path is contained.
    MVTableDataSourceRowRef rowAtIndexPath(const ui::IndexPath& indexPath) const;
    // Where the row object stands; when it stands in several sections, its place in the last of them.
    std::optional<ui::IndexPath> indexPathForRow(const MVTableDataSourceRowRef& row) const;
    // The first section (in order) or row (section by section, row by row) with the identifier, or null.
    MVTableDataSourceSectionRef sectionForSectionIdentifier(const std::string& identifier) const;
    MVTableDataSourceRowRef rowForRowIndentifier(const std::string& identifier) const;

    // A cell for the row from the table view. "default", "value1", "value2" and "subtitle" rows get a reused cell
    // of that identifier or a new one of the matching style; "switch" rows get a reused or new default cell whose
    // accessory is a switch attached to the row (see mvtv_row); any other identifier must be registered with the
    // table view, which makes the cell for the row's index path.
    ui::TableViewCellRef dequeueCellForRow(const MVTableDataSourceRowRef& row, ui::TableView& tableView) const;

    std::string description() const;

private:
    fnd::Observable<std::vector<MVTableDataSourceSectionRef>> sections_;
};

// The row attached to a view (held by it), or null.
MVTableDataSourceRowRef mvtv_row(const ui::View& view);
// Attaches a row to the view, replacing the one before; null detaches.
void mvtv_attachToRow(ui::View& view, const MVTableDataSourceRowRef& row);
