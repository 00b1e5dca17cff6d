/*
 * Opens dialog windows and creates Qt gadgets at rectangles written for 96 dpi, scaled by a screen
 * factor that is read once and cached in a file-level variable. OpenScaledWindow stores that
 * factor in the WindowLayout it is given, and each Create* call on the same layout scales its
 * rectangle with it, then applies the layout's font and, for labels, the background of the
 * layout's window. PlaceWindowInsideScreen keeps windows on a screen's available area, and the
 * remaining helpers grow labels to fit their text and turn 0x00BBGGRR colours into QColor.
 * ConfigureWindowSystem must run before the QApplication exists.
 */
#include "ui/window_layout.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQuickWindow>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>

#include "app/layout_math.h"
#include "common/log.h"
#include "ui/qt_text.h"

namespace zc {
namespace {

// Zero means not read yet; the first GetScreenScale call or OverrideScreenScale sets it.
float gScreenScale = 0.0f;

// A layout whose scale was never set (0) scales by 1.0, so gadgets made before OpenScaledWindow
// keep their design size; the scaled values are truncated to whole pixels.
QRect Scaled(const WindowLayout& layout, GadgetKind kind, int x, int y, int w, int h) {
  const ScaledRect r = ScaleGadgetRect(kind, x, y, w, h, layout.scale > 0 ? layout.scale : 1.0f);
  return QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height));
}

void ApplyFont(const WindowLayout& layout, QWidget* gadget) {
  if (layout.font) gadget->setFont(*layout.font);
}

// Texts and links take the background of the layout's window when it names
// one that exists; otherwise they keep their own.
void CopyWindowBackground(const WindowLayout& layout, QWidget* gadget) {
  // A QPointer also reads as null once its window has been destroyed, so a deleted window is
  // treated as none.
  if (layout.window.isNull()) return;
  QPalette p = gadget->palette();
  // Only the Window role is copied, and auto fill is what makes the label actually paint that
  // colour behind its text.
  p.setColor(QPalette::Window, layout.window->palette().color(QPalette::Window));
  gadget->setPalette(p);
  gadget->setAutoFillBackground(true);
}

}  // namespace

// A function-local static: built on the first call and kept for the whole process.
WindowLayout& SharedWindowLayout() {
  static WindowLayout layout;
  return layout;
}

void ConfigureWindowSystem() {
  // Qt reads these attributes only when the application object is created, which is why this must
  // run before it.
  QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

float GetScreenScale() {
  if (gScreenScale != 0.0f) return gScreenScale;
  // A failed probe is never repeated.
  gScreenScale = 1.0f;
  // The primary screen is only asked for when a QGuiApplication (not just a QCoreApplication)
  // exists; otherwise the factor stays 1.0.
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                              ? QGuiApplication::primaryScreen()
                              : nullptr;
  if (screen != nullptr) gScreenScale = ScreenFactorFromDpi(screen->logicalDotsPerInchX());
  ZF_LOG(zf::kVerb, "screen factor " + std::to_string(gScreenScale));
  return gScreenScale;
}

float GetDPIScale() { return GetScreenScale(); }

// A zero or negative value becomes 1.0, so the cache is never reset to zero and no later probe
// replaces the value.
void OverrideScreenScale(float scale) { gScreenScale = scale > 0 ? scale : 1.0f; }

void SetLayoutFont(WindowLayout& layout, const QFont& font) { layout.font = font; }

// Needs a widget QApplication and a size of 1 to 200 points; the family is matched without regard
// to case.
bool LoadLayoutFont(const std::string& family, int64_t pointSize) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || pointSize < 1 || pointSize > 200)
    return false;
  const QString name = QString::fromStdString(family);
  if (!QFontDatabase().families().contains(name, Qt::CaseInsensitive)) {
    ZF_LOG(zf::kWarn, "interface font not installed: " + family);
    return false;
  }
  // The range check above keeps the cast to int lossless.
  const QFont font(name, static_cast<int>(pointSize));
  SetLayoutFont(SharedWindowLayout(), font);
  QApplication::setFont(font);
  return true;
}

QDialog* OpenScaledWindow(WindowLayout& layout, int x, int y, int width, int height, const std::string& title,
                          int flags, QWidget* parent) {
  // Stored in the layout so every gadget later created with this layout uses the same factor.
  layout.scale = GetScreenScale();
  Qt::WindowFlags wf = (flags & kWindowTool) ? Qt::Tool : Qt::Dialog;
  // With CustomizeWindowHint, only the hints listed appear, so the window has a title, system menu
  // and close button but no minimise or maximise button.
  wf |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (flags & kWindowStayOnTop) wf |= Qt::WindowStaysOnTopHint;
  auto* window = new QDialog(parent, wf);
  window->setWindowTitle(Q(title));
  const QSize size(static_cast<int>(ScaleCoordinate(width, layout.scale)),
                   static_cast<int>(ScaleCoordinate(height, layout.scale)));
  if (flags & kWindowFixedSize)
    window->setFixedSize(size);
  else
    window->resize(size);
  // Example: an available area of 0,0 1920×1040 has its centre at (959,519), so a 400×300 window
  // is placed at (759,369).
  QPoint at(x, y);
  if (flags & kWindowCentred) {
    QRect area;
    if (parent != nullptr)
      area = parent->window()->frameGeometry();
    else if (const QScreen* s = QGuiApplication::primaryScreen())
      area = s->availableGeometry();
    // With neither a parent nor a screen, the area stays invalid and the given x and y are kept.
    if (area.isValid()) at = area.center() - QPoint(size.width() / 2, size.height() / 2);
  }
  // At its design size: a window that sizes itself fits that in later.
  PlaceWindowInsideScreen(window, at, window->size(), kPlaceKeepSize);
  if (!(flags & kWindowHidden)) window->show();
  return window;
}

// Before the window system has framed the window, geometry and frameGeometry agree, and corner and
// border come out as zero.
void PlaceWindowInsideScreen(QWidget* window, const QPoint& position, const QSize& size, int flags) {
  // The frame around the inner area, as far as the window system told it.
  const QRect content = window->geometry(), outer = window->frameGeometry();
  const QPoint corner = content.topLeft() - outer.topLeft();
  const QSize border = outer.size() - content.size();
  const bool inner = (flags & kPlaceInnerPosition) != 0;
  const QSize minimum = window->minimumSize();
  // A window whose minimum equals its maximum has a fixed size, so it is only moved.
  const bool resizable = !(flags & kPlaceKeepSize) && minimum != window->maximumSize();
  const auto pixels = [](const QRect& r) { return PixelRect{r.x(), r.y(), r.width(), r.height()}; };
  // An inner position is shifted back by the frame's corner, so the rectangle handed on is always
  // the outer frame.
  PixelRect frame = pixels(QRect(inner ? position - corner : position, size + border));
  // The primary screen first: it takes a window that lies on none.
  std::vector<QScreen*> screens;
  if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary);
  for (QScreen* s : QGuiApplication::screens())
    if (s != QGuiApplication::primaryScreen()) screens.push_back(s);
  PixelRect area;
  if (!screens.empty()) {
    std::vector<PixelRect> whole;
    for (const QScreen* s : screens) whole.push_back(pixels(s->geometry()));
    // ScreenOfWindow returns an index into `whole`, which has the same order as `screens`.
    area = pixels(screens[ScreenOfWindow(whole, frame)]->availableGeometry());
  }
  // The frame can shrink no further than the window's minimum inner size plus its border.
  const QSize least = minimum + border;
  frame = FitFrameInArea(frame, least.width(), least.height(), resizable, area);
  const QSize fitted(static_cast<int>(frame.width) - border.width(), static_cast<int>(frame.height) - border.height());
  // Only a smaller area makes the window smaller than its minimum.
  if (fitted.width() < minimum.width() || fitted.height() < minimum.height())
    window->setMinimumSize(minimum.boundedTo(fitted));
  const QPoint at(static_cast<int>(frame.x), static_cast<int>(frame.y));
  // setGeometry takes the inner area's corner, while move takes the frame's, hence the two
  // branches.
  if (inner) {
    window->setGeometry(QRect(at + corner, fitted));
  } else {
    window->resize(fitted);
    window->move(at);
  }
}

QLabel* CreateScaledText(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                         const std::string& text, int flags) {
  auto* label = new QLabel(parent);
  // Outside values (names, addresses, file names) must never render as HTML.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  Qt::Alignment align = Qt::AlignTop;
  // When both alignment flags are given, right alignment wins over centring.
  align |= (flags & kTextRight) ? Qt::AlignRight : (flags & kTextCentred) ? Qt::AlignHCenter : Qt::AlignLeft;
  label->setAlignment(align);
  if (flags & kTextBorder) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setText(Q(text));
  label->setGeometry(Scaled(layout, GadgetKind::Text, x, y, width, height));
  ApplyFont(layout, label);
  CopyWindowBackground(layout, label);
  label->show();
  return label;
}

QTabWidget* CreateScaledPanel(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height) {
  auto* panel = new QTabWidget(parent);
  panel->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  ApplyFont(layout, panel);
  panel->show();
  return panel;
}

QRadioButton* CreateScaledOption(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                 const std::string& text) {
  // Radio buttons of one parent are exclusive by default in Qt.
  auto* option = new QRadioButton(Q(text), parent);
  option->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  ApplyFont(layout, option);
  option->show();
  return option;
}

// The layout's font and background are not applied to images; a null image leaves an empty label.
QLabel* CreateScaledImage(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                          const QImage& image, int flags) {
  auto* label = new QLabel(parent);
  label->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  if (flags & kImageBorder) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
  label->show();
  return label;
}

QCheckBox* CreateScaledCheckBox(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                const std::string& text, int) {
  auto* box = new QCheckBox(Q(text), parent);
  box->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  ApplyFont(layout, box);
  box->show();
  return box;
}

QComboBox* CreateScaledComboBox(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height, int) {
  auto* combo = new QComboBox(parent);
  combo->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  ApplyFont(layout, combo);
  combo->show();
  return combo;
}

QLineEdit* CreateScaledString(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                              const std::string& text, int flags) {
  auto* entry = new QLineEdit(Q(text), parent);
  entry->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  // The style sheet gives the entry a fixed one-pixel grey border whatever the platform style
  // draws.
  entry->setStyleSheet("border: 1px solid #aaaaaa;");
  if (flags & kStringPassword) entry->setEchoMode(QLineEdit::Password);
  ApplyFont(layout, entry);
  entry->show();
  return entry;
}

QPlainTextEdit* CreateScaledEditor(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                   const std::string& text, int flags) {
  auto* editor = new QPlainTextEdit(parent);
  editor->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  // Empty text is not set, so the editor starts with an empty document.
  if (!text.empty()) editor->setPlainText(Q(text));
  editor->setReadOnly((flags & kEditorReadOnly) != 0);
  ApplyFont(layout, editor);
  editor->show();
  return editor;
}

QPushButton* CreateScaledButton(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                const std::string& text, int) {
  auto* button = new QPushButton(Q(text), parent);
  button->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  // Without autoDefault, a button does not become the dialog's default just by taking focus, so
  // Enter is not routed to it.
  button->setAutoDefault(false);
  ApplyFont(layout, button);
  button->show();
  return button;
}

// A single-column flat list; `firstColumnWidth` is applied in pixels as given, without the
// layout's scale, and the last section does not stretch, so that width holds.
QTreeWidget* CreateScaledListIcon(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                  const std::string& firstColumnTitle, int firstColumnWidth, int) {
  auto* list = new QTreeWidget(parent);
  list->setGeometry(Scaled(layout, GadgetKind::Plain, x, y, width, height));
  list->setRootIsDecorated(false);
  list->setHeaderLabels({Q(firstColumnTitle)});
  list->header()->setStretchLastSection(false);
  list->setColumnWidth(0, firstColumnWidth);
  ApplyFont(layout, list);
  list->show();
  return list;
}

QLabel* CreateScaledHyperLink(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                              const std::string& text, uint32_t linkColour, int) {
  auto* link = new QLabel(parent);
  link->setTextFormat(Qt::PlainText);
  link->setText(Q(text));
  link->setGeometry(Scaled(layout, GadgetKind::HyperLink, x, y, width, height));
  link->setCursor(Qt::PointingHandCursor);
  ApplyFont(layout, link);
  // The underline is added after ApplyFont, because setting the shared font would otherwise
  // replace it.
  QFont f = link->font();
  f.setUnderline(true);
  link->setFont(f);
  CopyWindowBackground(layout, link);
  // The palette is read after the background was copied, so the link keeps both that background
  // and its own text colour.
  QPalette p = link->palette();
  p.setColor(QPalette::WindowText, ColourFromBgr(linkColour));
  link->setPalette(p);
  link->show();
  return link;
}

void ScaledWindowBounds(WindowLayout& layout, QWidget* window, int minWidth, int minHeight, int maxWidth,
                        int maxHeight) {
  const float s = layout.scale > 0 ? layout.scale : 1.0f;
  // QWIDGETSIZE_MAX is no limit at all, and no limit goes beyond it.
  const auto limit = [s](int value) {
    // The scaled value is clamped to QWIDGETSIZE_MAX, so a large limit multiplied by the factor
    // cannot exceed what Qt accepts.
    return value >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX
                                    : static_cast<int>(std::min<int64_t>(ScaleCoordinate(value, s), QWIDGETSIZE_MAX));
  };
  window->setMinimumSize(limit(minWidth), limit(minHeight));
  window->setMaximumSize(limit(maxWidth), limit(maxHeight));
}

// Adds the text's advance, one pixel, the contents margins on both sides, and the margin and frame
// width twice each.
int OneLineWidth(const QLabel* label) {
  const QMargins m = label->contentsMargins();
  return label->fontMetrics().horizontalAdvance(label->text()) + 1 + m.left() + m.right() + 2 * label->margin() +
         2 * label->frameWidth();
}

void FitLinesOfText(QLabel* label) {
  if (label == nullptr || !label->wordWrap()) return;
  // The label only grows: a height larger than its text needs is kept.
  label->resize(label->width(), std::max(label->height(), label->heightForWidth(label->width())));
}

void WidenLeftwards(QWidget* gadget, int width, QWidget* giver) {
  if (gadget == nullptr || width <= gadget->width()) return;
  // A giver that overlaps the gadget counts as a gap of 0.
  const int gap = giver != nullptr ? std::max(0, gadget->x() - giver->x() - giver->width()) : 0;
  const int right = gadget->x() + gadget->width();
  // Example: a gadget at x 200 of width 100 with a giver at x 20 of width 170 (gap 10), widened to
  // 150, moves to x 150; room is 150−10−20 = 120, so the giver shrinks to 120 and the gap stays
  // 10.
  gadget->setGeometry(right - width, gadget->y(), width, gadget->height());
  if (giver == nullptr) return;
  // The gap between the two stays as it was.
  const int room = gadget->x() - gap - giver->x();
  // The giver only ever shrinks, and never below zero width.
  if (room < giver->width()) giver->resize(std::max(0, room), giver->height());
}

uintptr_t GetParentWindowID(QWidget* window) {
  // Asking a top-level widget for winId gives it a native handle if it had none.
  return window != nullptr ? static_cast<uintptr_t>(window->window()->winId()) : 0;
}

void SetWindowBackground(QWidget* window, uint32_t colour) {
  if (window == nullptr) return;
  QPalette p = window->palette();
  p.setColor(QPalette::Window, ColourFromBgr(colour & 0xFFFFFFu));
  window->setPalette(p);
  window->setAutoFillBackground(true);
}

// Modes other than 0 and 1 leave the wrap mode as it is; setting the text again also clears the
// editor's undo history.
void SetEditorWordWrap(QPlainTextEdit* editor, int mode) {
  if (editor == nullptr) return;
  const QString text = editor->toPlainText();
  if (mode == 0)
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  else if (mode == 1)
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  editor->setPlainText(text);
}

// Does nothing; both arguments are ignored.
void WindowPlatformHook(QWidget*, int) {}

// Example: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF, fully opaque unless `useAlpha`
// takes the top byte as alpha.
QColor ColourFromBgr(uint32_t colour, bool useAlpha) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF), useAlpha ? static_cast<int>((colour >> 24) & 0xFF) : 255);
}

}  // namespace zc
