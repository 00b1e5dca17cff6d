// The dialog seam with windows: message boxes, questions, file requesters,
// the print dialog and the status dialog of failures, every text shown as
// plain text.
#pragma once
#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <string>
#include <vector>

#include "services/seams.h"

namespace zc {

class WindowDialogs : public Dialogs {
 public:
  void Message(const std::string& title, const std::string& text, DialogIcon icon) override;
  void Status(const std::string& title, const std::string& text, const std::string& details) override;
  Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons,
             Answer defaultAnswer, DialogIcon icon) override;
  std::string OpenFile(const std::string& title, const std::string& folder, const std::string& filter) override;
  std::vector<std::string> OpenFiles(const std::string& title, const std::string& folder,
                                     const std::string& filter) override;
  std::string SaveFile(const std::string& title, const std::string& path, const std::string& filter) override;
  std::string Folder(const std::string& title, const std::string& folder) override;
  std::string Input(const std::string& title, const std::string& label, const std::string& value, bool secret,
                    bool* ok) override;
  // Qt's print dialog, for a QtPrintTarget only (any other is cancelled),
  // its own texts in the catalog's language.
  bool Print(const std::string& title, PrintTarget& target) override;
};

// A print target over a Qt printer at high resolution: the default printer,
// or a PDF file once one is set.
class QtPrintTarget : public PrintTarget {
 public:
  QtPrintTarget() : printer_(QPrinter::HighResolution) {}
  QPrinter& printer() { return printer_; }
  std::string Printer() const override;
  std::string OutputFile() const override;
  void SetPrinter(const std::string& name) override;
  void SetOutputFile(const std::string& path) override;

 private:
  QPrinter printer_;
  // The printer set by name, kept where the printing system does not list
  // it (Qt then falls back to a PDF without a file).
  std::string chosen_;
};

// The page of a PDF file: the margins of a letter (15 mm) unless all four
// are 10 mm or more already (as set in the dialog's page setup).
QPageLayout WithLetterMargins(const QPageLayout& layout);
// What the print dialog chose for a printer, as "lp" options (each one
// argument): the job's title, copies and their collation, the sides, grey
// printing, the range of pages and the spooler's own options of the
// dialog's printer properties.
std::vector<std::string> PrinterOptions(const QPrinter& printer);

// Puts a process-wide WindowDialogs in place of the console default; call
// once the QApplication exists.
void InstallWindowDialogs();

// The status dialog window itself (title, main text, details, OK and "Copy
// to clipboard"); returns when it is closed.
void RunStatusWindow(const std::string& title, const std::string& text, const std::string& details);

// "label|pattern|label|pattern" as a Qt name filter ("*.*" matches names
// without a dot too); patterns a label shows in its last parentheses
// ("zovafy (*.zgf)") give way to the ones Qt filters by.
std::string QtNameFilters(const std::string& filter);

// The status dialog's warning sign, drawn at the given size.
QImage WarningIcon(int size);

}  // namespace zc
