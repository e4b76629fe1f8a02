// PrintPanelController: the printer chooser the share sheet's Print shows. It asks the desktop's printing system
// (sys::Printing) for its printers, off the main queue, and lists them with the default first and ticked; a click
// ticks another. Print makes the picture into a one-page PDF (printImageFileToPDF, in the temporary folder) and sends
// it to the printer ticked as one job; while it does, the list says that the page is being sent, and once the job is
// taken it says "Sent to PRINTER" for a moment and ends with `finish(true)`. While the printers are being asked for,
// the list says so; without a printer, or without a printing system to ask, it says that instead and why, and only
// Cancel is left. A job the printing system refuses ends in an alert naming the cause, and the chooser stays for
// another try. Cancel ends with `finish(false)`. The finish handler runs once; it is the owner's to dismiss.
//
// Shared (ViewController::make); main queue only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "System/Printing.h"
#include "UI/TableViewController.h"

namespace ui {

class PrintPanelController : public TableViewController {
public:
    enum class State { Looking, Printers, NoPrinter, Printing, Sent };
    // How long "Sent to PRINTER" shows before the chooser ends.
    static constexpr double kSentDuration = 1.5;

    PrintPanelController(std::filesystem::path picture, std::function<void(bool printed)> finish);

    State state() const { return state_; }
    const std::vector<sys::Printer>& printers() const { return printers_; }
    std::optional<std::size_t> chosenPrinter() const { return chosen_; }
    // What the list says when there is no printer to choose (empty otherwise).
    const std::string& message() const { return message_; }

    // What a click on a printer's row, Print and Cancel do.
    void choosePrinter(std::size_t index);
    void print();
    void cancel();

    void viewDidLoad() override;
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t) override;
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, std::size_t) override;
    std::optional<std::string> tableViewTitleForFooterInSection(TableView&, std::size_t) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) override;

private:
    std::weak_ptr<PrintPanelController> weakSelf();
    void askForPrinters();
    void showPrinters(std::optional<std::vector<sys::Printer>> printers, const fnd::Error& error);
    void updateBar();
    void end(bool printed);

    std::filesystem::path picture_;
    std::function<void(bool)> finish_;
    State state_ = State::Looking;
    std::vector<sys::Printer> printers_;
    std::optional<std::size_t> chosen_;
    std::string message_;
};

} // namespace ui
