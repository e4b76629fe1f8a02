/*
 * Keeps a table's content as shared section and row objects, finds them again and supplies cells
 * for them. The constructors expose the row list of a section and the section list of the model to
 * observers. Lookups walk the current lists in order, matching by identifier or by object
 * identity. dequeueCellForRow chooses how to get a cell from the row's reuse identifier; for
 * switch cells it also attaches the row to the accessory view, from which mvtv_row reads it back.
 */
#include "MorvUI/MVTableDataSource.h"

#include <cstdio>
#include <map>

#include "ObjectAdditions.h"
#include "UI/Switch.h"

namespace {

constexpr const char* kAttachedRowKey = "mvtv_attachedRow";

std::string address(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

// A list's description: one indented item per line between parentheses.
template <typename T> std::string listDescription(const std::vector<T>& items) {
    std::string text = "(\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A comma follows each item but the last, so two items take four lines with the
        // parentheses, and an empty list gives just the two parentheses.
        text += "    " + items[i]->description() + (i + 1 < items.size() ? ",\n" : "\n");
    }
    return text + ")";
}

// The cell styles of the built-in reuse identifiers, made once.
const std::map<std::string, ui::TableViewCellStyle>& builtInStyles() {
    // Each key is both the row's reuse identifier and the one handed to the table view, so cells
    // made here can be found again under the same name.
    static const std::map<std::string, ui::TableViewCellStyle> styles{
        {"default", ui::TableViewCellStyle::Default},
        {"value1", ui::TableViewCellStyle::Value1},
        {"value2", ui::TableViewCellStyle::Value2},
        {"subtitle", ui::TableViewCellStyle::Subtitle},
    };
    return styles;
}

} // namespace

// ---- Rows ----------------------------------------------------------------------------------------------------------

MVTableDataSourceRow::MVTableDataSourceRow(std::string rowIdentifier, std::string reuseIdentifier)
    : rowIdentifier_(std::move(rowIdentifier)), reuseIdentifier_(std::move(reuseIdentifier)) {}

MVTableDataSourceRowRef MVTableDataSourceRow::rowWithIdentifier(std::string rowIdentifier,
                                                                std::string reuseIdentifier) {
    return std::make_shared<MVTableDataSourceRow>(std::move(rowIdentifier), std::move(reuseIdentifier));
}

std::string MVTableDataSourceRow::description() const {
    return "<MVTableDataSourceRow: " + address(this) + "; rowIdentifier = " + rowIdentifier_ +
           "; reuseIdentifier = " + reuseIdentifier_;
}

// ---- Sections ------------------------------------------------------------------------------------------------------

MVTableDataSourceSection::MVTableDataSourceSection(std::string sectionIdentifier, std::optional<std::string> title,
                                                   std::vector<MVTableDataSourceRowRef> rows)
    : sectionIdentifier_(std::move(sectionIdentifier)), title_(std::move(title)), rows_(std::move(rows)) {
    exposeObservable("rows", rows_);
}

MVTableDataSourceSection::MVTableDataSourceSection(std::string sectionIdentifier, std::optional<std::string> title,
                                                   const SetupRows& setupRows)
    : MVTableDataSourceSection(std::move(sectionIdentifier), std::move(title), std::vector<MVTableDataSourceRowRef>{}) {
    // An empty function would throw when called, hence the test. The block fills a local collector
    // that ends with this scope, so it must not keep the reference; the rows then reach the
    // property in one store rather than one per row.
    if (setupRows) {
        MVTableDataSourceRowSetupObject setup;
        setupRows(setup);
        rows_.set(setup.rows());
    }
}

MVTableDataSourceSectionRef MVTableDataSourceSection::sectionWithIdentifier(std::string sectionIdentifier,
                                                                            std::optional<std::string> title,
                                                                            std::vector<MVTableDataSourceRowRef> rows) {
    return std::make_shared<MVTableDataSourceSection>(std::move(sectionIdentifier), std::move(title), std::move(rows));
}

MVTableDataSourceSectionRef MVTableDataSourceSection::sectionWithIdentifier(std::string sectionIdentifier,
                                                                            std::optional<std::string> title,
                                                                            const SetupRows& setupRows) {
    return std::make_shared<MVTableDataSourceSection>(std::move(sectionIdentifier), std::move(title), setupRows);
}

MVTableDataSourceRowRef MVTableDataSourceSection::operator[](std::size_t index) const {
    auto rows = rows_.get();
    FND_RAISE_IF(index >= rows.size());
    return rows[index];
}

std::string MVTableDataSourceSection::description() const {
    return "<MVTableDataSourceSection: " + address(this) + "; sectionIdentifier = " + sectionIdentifier_;
}

// ---- Model ---------------------------------------------------------------------------------------------------------

MVTableDataSource::MVTableDataSource() {
    exposeObservable("sections", sections_);
}

MVTableDataSourceSectionRef MVTableDataSource::operator[](std::size_t index) const {
    auto sections = sections_.get();
    FND_RAISE_IF(index >= sections.size());
    return sections[index];
}

bool MVTableDataSource::containsIndexPath(const ui::IndexPath& indexPath) const {
    auto sections = sections_.get();
    // The section test has to come first: with two sections, a path in section 2 gives false
    // before the list is indexed.
    return indexPath.section < sections.size() && indexPath.row < sections[indexPath.section]->rows().size();
}

MVTableDataSourceRowRef MVTableDataSource::rowAtIndexPath(const ui::IndexPath& indexPath) const {
    FND_RAISE_IF(!containsIndexPath(indexPath));
    return sections_.get()[indexPath.section]->rows()[indexPath.row];
}

std::optional<ui::IndexPath> MVTableDataSource::indexPathForRow(const MVTableDataSourceRowRef& row) const {
    std::optional<ui::IndexPath> found;
    auto sections = sections_.get();
    for (std::size_t s = 0; s < sections.size(); ++s) {
        auto rows = sections[s]->rows();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Compares the shared objects, not their identifiers, so another row with an equal
            // identifier does not match.
            if (rows[r] == row) {
                found = ui::IndexPath::forRow(r, s);
                // Leaves only the inner loop, so later sections are still searched and may
                // overwrite the result. A row at places 1 and 3 of section 0 gives row 1 there,
                // but if section 4 holds it too, the answer lies in section 4.
                break;
            }
        }
    }
    return found;
}

MVTableDataSourceSectionRef MVTableDataSource::sectionForSectionIdentifier(const std::string& identifier) const {
    for (const auto& section : sections_.get()) {
        if (section->sectionIdentifier() == identifier) {
            return section;
        }
    }
    return nullptr;
}

MVTableDataSourceRowRef MVTableDataSource::rowForRowIndentifier(const std::string& identifier) const {
    for (const auto& section : sections_.get()) {
        for (const auto& row : section->rows()) {
            if (row->rowIdentifier() == identifier) {
                // Ends both loops at once, so with duplicate identifiers the earliest row wins,
                // unlike indexPathForRow, where the last section does.
                return row;
            }
        }
    }
    return nullptr;
}

ui::TableViewCellRef MVTableDataSource::dequeueCellForRow(const MVTableDataSourceRowRef& row,
                                                          ui::TableView& tableView) const {
    FND_RAISE_IF(!row);
    const std::string& identifier = row->reuseIdentifier();
    const auto& styles = builtInStyles();
    if (auto style = styles.find(identifier); style != styles.end()) {
        auto cell = tableView.dequeueReusableCellWithIdentifier(identifier);
        // Built-in kinds need no registration: when the table view has no cell to reuse, one is
        // made here. Filling in the row's content is left to the caller.
        return cell ? cell : ui::View::make<ui::TableViewCell>(style->second, identifier);
    }
    if (identifier == "switch") {
        auto cell = tableView.dequeueReusableCellWithIdentifier(identifier);
        if (!cell) {
            cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
            // The switch is made along with the cell and stays with it through reuse. Selection is
            // turned off, so a tap beside the switch does not highlight the cell.
            cell->setAccessoryView(ui::View::make<ui::Switch>());
            cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        }
        // A reused cell showed another row before: its switch must act on the row it shows now.
        if (const auto& accessory = cell->accessoryView()) {
            mvtv_attachToRow(*accessory, row);
        }
        return cell;
    }
    auto indexPath = indexPathForRow(row);
    // This kind of dequeue needs an index path, so the row must be part of this model; the
    // built-in and switch kinds above also work for a row that is not.
    FND_RAISE_IF(!indexPath);
    return tableView.dequeueReusableCellWithIdentifier(identifier, *indexPath);
}

std::string MVTableDataSource::description() const {
    return "<MVTableDataSource: " + address(this) + "; sections = " + listDescription(sections_.get());
}

// ---- Views ---------------------------------------------------------------------------------------------------------

MVTableDataSourceRowRef mvtv_row(const ui::View& view) {
    // The row hangs on the very view given to mvtv_attachToRow, so for a switch cell pass the
    // switch, not the cell.
    return ex_associatedObjectForKey<MVTableDataSourceRow>(view, kAttachedRowKey);
}

void mvtv_attachToRow(ui::View& view, const MVTableDataSourceRowRef& row) {
    // The strong hold keeps the row alive after it leaves the model, so a caller of mvtv_row may
    // get a row for which indexPathForRow finds nothing.
    ex_setStrongAssociatedObject(view, row, kAttachedRowKey);
}
