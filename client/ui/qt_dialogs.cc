#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

namespace zc {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QMessageBox::Icon QtIcon(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::None: return QMessageBox::NoIcon;
    case DialogIcon::Info: return QMessageBox::Information;
    case DialogIcon::Warning: return QMessageBox::Warning;
    case DialogIcon::Error: return QMessageBox::Critical;
    case DialogIcon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton QtButton(Answer a) {
  switch (a) {
    case Answer::Ok: return QMessageBox::Ok;
    case Answer::Cancel: return QMessageBox::Cancel;
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
  }
  return QMessageBox::Cancel;
}

}  // namespace

QString QtFileFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1];
    pattern.replace(';', ' ');
    if (pattern == "*.*") pattern = "*";
    entries << parts[i] + " (" + pattern + ")";
  }
  return entries.join(";;");
}

void QtDialogs::Message(const std::string& title, const std::string& text, DialogIcon icon) {
  QMessageBox box(QtIcon(icon), Q(title), Q(text), QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

Answer QtDialogs::Ask(const std::string& title, const std::string& text,
                      const std::vector<Answer>& buttons, Answer defaultAnswer, DialogIcon icon) {
  QMessageBox box(QtIcon(icon), Q(title), Q(text), QMessageBox::NoButton, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  for (Answer b : buttons) box.addButton(QtButton(b));
  box.setDefaultButton(QtButton(defaultAnswer));
  const int pressed = box.exec();
  for (Answer b : buttons)
    if (pressed == QtButton(b)) return b;
  // Closed without a button: the escape answer, else the default.
  for (Answer b : buttons)
    if (b == Answer::Cancel || b == Answer::No) return b;
  return defaultAnswer;
}

std::string QtDialogs::OpenFile(const std::string& title, const std::string& folder,
                                const std::string& filter) {
  return S(QFileDialog::getOpenFileName(QApplication::activeWindow(), Q(title), Q(folder),
                                        QtFileFilter(filter)));
}

std::vector<std::string> QtDialogs::OpenFiles(const std::string& title, const std::string& folder,
                                              const std::string& filter) {
  std::vector<std::string> out;
  for (const QString& f : QFileDialog::getOpenFileNames(QApplication::activeWindow(), Q(title), Q(folder),
                                                        QtFileFilter(filter)))
    out.push_back(S(f));
  return out;
}

std::string QtDialogs::SaveFile(const std::string& title, const std::string& path,
                                const std::string& filter) {
  return S(QFileDialog::getSaveFileName(QApplication::activeWindow(), Q(title), Q(path),
                                        QtFileFilter(filter)));
}

std::string QtDialogs::Folder(const std::string& title, const std::string& folder) {
  return S(QFileDialog::getExistingDirectory(QApplication::activeWindow(), Q(title), Q(folder)));
}

std::string QtDialogs::Input(const std::string& title, const std::string& label, const std::string& value,
                             bool secret, bool* ok) {
  bool accepted = false;
  const QString text = QInputDialog::getText(QApplication::activeWindow(), Q(title), Q(label),
                                             secret ? QLineEdit::Password : QLineEdit::Normal, Q(value),
                                             &accepted);
  if (ok != nullptr) *ok = accepted;
  return accepted ? S(text) : std::string();
}

}  // namespace zc
