// The shared layout of the client's windows: every window opens itself and
// creates its gadgets through these procedures, with coordinates written for
// 96 dots per inch that follow the screen factor, the user's font on every
// gadget, and labels that take the window's background. Main thread only.
#pragma once
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QDialog;
class QImage;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;

namespace zc {

struct WindowLayout {
  std::optional<QFont> font;  // none: gadgets keep the default font
  QPointer<QWidget> window;   // none: labels keep their own background
  float scale = 0.0f;         // set by OpenScaledWindow
};

// The record every window shares (the message dialog keeps its own).
WindowLayout& SharedWindowLayout();

// Window flags of OpenScaledWindow.
enum WindowFlag : int {
  kWindowCentred = 1,  // centred on the parent, else on the screen
  kWindowFixedSize = 2,
  kWindowTool = 4,  // a tool window (no task bar entry)
  kWindowStayOnTop = 8,
  kWindowHidden = 16,  // created without showing it
};

// Gadget flags.
enum GadgetFlag : int {
  kTextRight = 1,
  kTextCentred = 2,
  kTextBorder = 4,  // sunken border
  kImageBorder = 8,
  kEditorReadOnly = 16,
  kStringPassword = 32,
};

// Must run before the QApplication is created: Qt's own high-DPI scaling
// stays off so nothing is scaled twice, and no window needs OpenGL: every
// window is a plain raster window on the screen's own visual (see
// screen_colormap.h) and web views draw with Qt Quick's software renderer.
void ConfigureWindowSystem();

// Horizontal dots per inch / 96 of the primary screen, read once per process
// (1.0 when it cannot be read).
float GetScreenScale();
// The factor of canvas content; equal to the screen factor (see canvas.h).
float GetDPIScale();
// Fixes the factor for the rest of the process (the gallery and tests).
void OverrideScreenScale(float scale);

void SetLayoutFont(WindowLayout& layout, const QFont& font);
// Start-up: loads the interface font of the settings (size rounded) as the
// shared record's font and the application's default; false, and nothing
// changed, when no such family is installed.
bool LoadLayoutFont(const std::string& family, int64_t pointSize);

// A dialog window of width × height (scaled; x and y are not), titled, with
// the flags above; not shown unless the caller shows it.
QDialog* OpenScaledWindow(WindowLayout& layout, int x, int y, int width, int height, const std::string& title,
                          int flags, QWidget* parent);
// Moves and sizes a top-level window inside the available area of the screen
// it lies on most (FitFrameInArea, which says what gives way). `position` is
// its frame's, as move() takes it, unless the flags say it is the inner
// area's, as setGeometry() takes it; `size` is the inner size. A minimum size
// larger than the area is lowered to it.
enum PlaceFlag : int {
  kPlaceInnerPosition = 1,
  kPlaceKeepSize = 2,  // only moved, as a window of fixed size
};
void PlaceWindowInsideScreen(QWidget* window, const QPoint& position, const QSize& size, int flags = 0);
// Gadgets, each created inside `parent` at the scaled rectangle.
QLabel* CreateScaledText(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                         const std::string& text, int flags = 0);
QTabWidget* CreateScaledPanel(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height);
QRadioButton* CreateScaledOption(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                 const std::string& text);
QLabel* CreateScaledImage(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                          const QImage& image, int flags = 0);
QCheckBox* CreateScaledCheckBox(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                const std::string& text, int flags = 0);
QComboBox* CreateScaledComboBox(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                int flags = 0);
QLineEdit* CreateScaledString(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                              const std::string& text, int flags = 0);
QPlainTextEdit* CreateScaledEditor(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                   const std::string& text, int flags = 0);
QPushButton* CreateScaledButton(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                const std::string& text, int flags = 0);
QTreeWidget* CreateScaledListIcon(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                  const std::string& firstColumnTitle, int firstColumnWidth, int flags = 0);
// A plain-text label styled as a link; `linkColour` is 0x00BBGGRR.
QLabel* CreateScaledHyperLink(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                              const std::string& text, uint32_t linkColour, int flags = 0);
// The window's size limits, each scaled; QWIDGETSIZE_MAX stays no limit.
void ScaledWindowBounds(WindowLayout& layout, QWidget* window, int minWidth, int minHeight, int maxWidth,
                        int maxHeight);

// Gadgets made room for their texts, in every language and at every screen
// factor: a design size is the least a gadget gets, never the most.
// The width a label's text takes on one line, frame included.
int OneLineWidth(const QLabel* label);
// Grows a label downwards to the lines its text wraps into at its width.
void FitLinesOfText(QLabel* label);
// Widens a gadget to `width` keeping its right edge; `giver`, the gadget to
// its left, gives up what the two would share.
void WidenLeftwards(QWidget* gadget, int width, QWidget* giver = nullptr);

// The system handle of a window, 0 for none.
uintptr_t GetParentWindowID(QWidget* window);
// Background from a 0x00BBGGRR colour (the top byte is dropped).
void SetWindowBackground(QWidget* window, uint32_t colour);
// 0: no wrapping, 1: wrap at the widget's width; the text is kept.
void SetEditorWordWrap(QPlainTextEdit* editor, int mode);
void WindowPlatformHook(QWidget* window, int flag);

// 0x00BBGGRR (alpha on top, 0 meaning opaque unless `useAlpha`) to QColor.
QColor ColourFromBgr(uint32_t colour, bool useAlpha = false);

}  // namespace zc
