// Printing an opened message. The pages come from a page of the reader's own
// (BuildPrintPage): the header made from the message's values, then the
// body in a closed shadow root inside a box that contains its layout and
// painting. The sender's page is never printed itself, so its styles cannot
// hide, move or cover the header. Main thread only.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class QWebEnginePage;

namespace zc {

class MessagePrinter : public QObject {
  Q_OBJECT
 public:
  // Gets the page once the body is in place and its images have loaded (or
  // given up), or null when the print page could not be loaded.
  using ReadyProcedure = std::function<void(QWebEnginePage* page)>;

  // `pageFile`: the print page, a file of the reader's allowed folder;
  // `bodyPage`: the body page without its hidden print header.
  MessagePrinter(const std::string& pageFile, std::string bodyPage, QObject* parent = nullptr);
  ~MessagePrinter() override;
  // Loads the page and fills in the body; `ready` is called once, later.
  void Prepare(ReadyProcedure ready);

 private:
  void Loaded(bool ok);
  void Poll();
  void Finish(bool ok);

  std::string pageFile_;
  std::string bodyPage_;
  QPointer<QWebEnginePage> page_;
  QTimer poll_;
  int polls_ = 0;
  ReadyProcedure ready_;
};

}  // namespace zc
