// Whether every text of a window shows whole: labels (wrapped within their
// width where they wrap), buttons, check boxes and options, and tab bars
// without scroll arrows. Used by the window tests and the gallery.
#pragma once
#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zc_test {

namespace text_fit_detail {

// The rows that hold ink when the text is drawn with these flags into a box
// `width` wide starting at the top: [first, end).
inline std::pair<int, int> InkRows(const QFont& font, const QString& text, int width, int flags) {
  const QFontMetrics fm(font);
  const QRect block = fm.boundingRect(QRect(0, 0, width, 100000), flags, text);
  QImage image(std::max(width, block.width()) + 1, block.height() + fm.height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(QRect(0, 0, image.width(), image.height()), flags, text);
  p.end();
  int first = -1, end = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(row[x]) == 0) continue;
      if (first < 0) first = y;
      end = y + 1;
      break;
    }
  }
  return {std::max(first, 0), end};
}

inline std::string Describe(QWidget* gadget, const QString& text, int needWidth, int needHeight) {
  const QString name =
      gadget->objectName().isEmpty() ? QString(gadget->metaObject()->className()) : gadget->objectName();
  return name.toStdString() + " \"" + text.left(40).toStdString() + "\" needs " + std::to_string(needWidth) + "x" +
         std::to_string(needHeight) + ", has " + std::to_string(gadget->width()) + "x" +
         std::to_string(gadget->height());
}

}  // namespace text_fit_detail

// The texts of the window's visible gadgets that do not show whole, one
// line each (empty when everything fits).
inline std::vector<std::string> ClippedTexts(QWidget* window) {
  using namespace text_fit_detail;
  std::vector<std::string> out;
  for (QWidget* gadget : window->findChildren<QWidget*>()) {
    if (!gadget->isVisible() || gadget->window() != window) continue;
    const QFontMetrics fm = gadget->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(gadget)) {
      if (label->text().isEmpty() || label->textFormat() != Qt::PlainText) continue;
      const QRect content = label->contentsRect();
      // What of the label shows: its parents and the gadgets over it may
      // hide a part.
      const QRect shown = content & label->visibleRegion().boundingRect();
      const int wrap = label->wordWrap() ? Qt::TextWordWrap : 0;
      const QRect block =
          fm.boundingRect(QRect(0, 0, content.width(), 100000), Qt::AlignLeft | Qt::AlignTop | wrap, label->text());
      // The rows the text takes: a label that starts at its top by where
      // its letters end (a font's line gap may pass the edge), others by
      // their lines.
      int top = content.top() + (content.height() - block.height()) / 2, bottom = top + block.height();
      if (label->alignment() & Qt::AlignTop) {
        const auto ink = InkRows(label->font(), label->text(), content.width(), Qt::AlignLeft | Qt::AlignTop | wrap);
        top = content.top() + ink.first;
        bottom = content.top() + ink.second;
      }
      if (block.width() > content.width() || top < shown.top() || bottom > shown.bottom() + 1)
        out.push_back(Describe(label, label->text(), block.width(), bottom - top));
    } else if (auto* button = qobject_cast<QPushButton*>(gadget)) {
      if (button->text().isEmpty()) continue;
      // The style's frame and two pixels of its own on each side.
      const int margin = 2 * (button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button) + 2);
      const QRect block = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, button->text());
      const auto ink = InkRows(button->font(), button->text(), block.width(), Qt::AlignLeft | Qt::AlignTop);
      const int width = block.width() + margin, height = ink.second - ink.first + margin;
      if (width > button->width() || height > button->height())
        out.push_back(Describe(button, button->text(), width, height));
    } else if (qobject_cast<QCheckBox*>(gadget) != nullptr || qobject_cast<QRadioButton*>(gadget) != nullptr) {
      auto* option = static_cast<QAbstractButton*>(gadget);
      const int width = option->sizeHint().width();
      if (width > option->width()) out.push_back(Describe(option, option->text(), width, option->height()));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(gadget)) {
      // Scroll arrows show when the tabs need more than the bar has.
      const int width = tabs->tabBar()->sizeHint().width();
      if (width > tabs->tabBar()->width()) out.push_back(Describe(tabs, tabs->tabText(0), width, tabs->height()));
    }
  }
  return out;
}

}  // namespace zc_test
