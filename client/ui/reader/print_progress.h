// The small window that shows a print of the reader running: a text, a
// moving bar and a Cancel button. It does not block the reader, which may
// be closed meanwhile. Cancel, Escape and the window's close button all ask
// to end the print. Main thread only.
#pragma once
#include <QDialog>

namespace zc {

class PrintProgress : public QDialog {
  Q_OBJECT
 public:
  // Centred over `parent` (the reader window), which it stays above.
  explicit PrintProgress(QWidget* parent);

 signals:
  // The user asked to end the print.
  void cancelled();

 protected:
  void reject() override;
};

}  // namespace zc
