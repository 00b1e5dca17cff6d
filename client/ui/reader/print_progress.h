// The small window that shows a print of the reader running: a text, a
// moving bar and a Cancel button. It does not block the reader, which may
// be closed meanwhile. Cancel, Escape and the window's close button all ask
// to end the print, and so does the end of its window on the display (what
// a program of the display does to close it where no window manager runs).
// Main thread only.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QDialog>

namespace zc {

class PrintProgress : public QDialog, private QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  // Centred over `parent` (the reader window), which it stays above.
  explicit PrintProgress(QWidget* parent);
  ~PrintProgress() override;

 signals:
  // The user asked to end the print.
  void cancelled();

 protected:
  void reject() override;

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};

}  // namespace zc
