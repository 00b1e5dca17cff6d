#include "ui/xml_dialog.h"

#include <expat.h>

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <set>
#include <sstream>

#include "app/layout_math.h"
#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

// Deeper nesting than any dialog needs is refused while parsing.
constexpr int kMaxDepth = 32;
// Sizes above this are typing errors, not dialogs.
constexpr int64_t kMaxUnits = 4000;

struct ParseState {
  XML_Parser parser = nullptr;
  std::unique_ptr<XmlElement> root;
  std::vector<XmlElement*> open;
  bool tooDeep = false;
};

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* st = static_cast<ParseState*>(data);
  if (st->open.size() >= kMaxDepth) {
    st->tooDeep = true;
    XML_StopParser(st->parser, XML_FALSE);
    return;
  }
  auto element = std::make_unique<XmlElement>();
  element->name = name;
  element->line = static_cast<int64_t>(XML_GetCurrentLineNumber(st->parser));
  for (const XML_Char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
    element->attributes.emplace_back(a[0], a[1]);
  XmlElement* raw = element.get();
  if (st->open.empty())
    st->root = std::move(element);
  else
    st->open.back()->children.push_back(std::move(element));
  st->open.push_back(raw);
}

void XMLCALL EndElement(void* data, const XML_Char*) {
  auto* st = static_cast<ParseState*>(data);
  if (!st->open.empty()) st->open.pop_back();
}

}  // namespace

const std::string* XmlElement::Attribute(const std::string& attribute) const {
  for (const auto& [key, value] : attributes)
    if (key == attribute) return &value;
  return nullptr;
}

std::unique_ptr<XmlElement> ParseDialogXml(const std::string& text, std::string* error, int64_t* line) {
  ParseState st;
  st.parser = XML_ParserCreate("UTF-8");
  if (st.parser == nullptr) {
    if (error != nullptr) *error = "out of memory";
    if (line != nullptr) *line = 0;
    return nullptr;
  }
  XML_SetUserData(st.parser, &st);
  XML_SetElementHandler(st.parser, StartElement, EndElement);
  const bool ok = XML_Parse(st.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  if (!ok || st.tooDeep || st.root == nullptr) {
    if (error != nullptr) {
      if (st.tooDeep)
        *error = "elements nested too deeply";
      else
        *error = XML_ErrorString(XML_GetErrorCode(st.parser));
    }
    if (line != nullptr) *line = static_cast<int64_t>(XML_GetCurrentLineNumber(st.parser));
    XML_ParserFree(st.parser);
    return nullptr;
  }
  XML_ParserFree(st.parser);
  if (error != nullptr) error->clear();
  if (line != nullptr) *line = 0;
  return std::move(st.root);
}

// Turns one window element into widgets and layouts.
class XmlDialogBuilder {
 public:
  explicit XmlDialogBuilder(XmlDialog* dialog) : dialog_(dialog), scale_(GetScreenScale()) {}

  bool BuildWindow(const XmlElement& w, QWidget* parent) {
    std::set<std::string> flags;
    if (const std::string* f = w.Attribute("flags")) {
      std::istringstream words(*f);
      for (std::string word; words >> word;) {
        static const std::set<std::string> kKnown = {"center", "sysmenu", "resize", "resizewidth", "invisible"};
        if (kKnown.count(word) == 0) return Fail(w, "unknown window flag \"" + word + "\"");
        flags.insert(word);
      }
    }
    if (w.children.size() != 1) return Fail(w, "a window holds exactly one item");
    Qt::WindowFlags wf = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (flags.count("sysmenu") != 0) wf |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    auto* window = new QDialog(parent, wf);
    dialog_->window_ = window;
    dialog_->invisible_ = flags.count("invisible") != 0;
    window->setObjectName(Q(*w.Attribute("name")));
    if (const std::string* t = w.Attribute("text")) window->setWindowTitle(Q(*t));
    if (SharedWindowLayout().font) window->setFont(*SharedWindowLayout().font);

    window_ = window;
    QLayout* layout = nullptr;
    QWidget* only = nullptr;
    if (!Build(*w.children[0], &layout, &only)) return false;
    if (layout == nullptr) {
      auto* box = new QVBoxLayout;
      box->addWidget(only);
      layout = box;
    }
    window->setLayout(layout);

    int64_t minWidth = 0, minHeight = 0;
    if (!Size(w, "minwidth", &minWidth) || !Size(w, "minheight", &minHeight)) return false;
    const bool resizable = flags.count("resize") != 0 || flags.count("resizewidth") != 0;
    layout->setSizeConstraint(resizable ? QLayout::SetMinimumSize : QLayout::SetFixedSize);
    if (minWidth > 0) window->setMinimumWidth(Scaled(minWidth));
    if (minHeight > 0) window->setMinimumHeight(Scaled(minHeight));
    window->adjustSize();
    const std::string* maxHeight = w.Attribute("maxheight");
    if (flags.count("resizewidth") != 0 || (maxHeight != nullptr && *maxHeight == "auto")) {
      window->setMaximumHeight(window->sizeHint().height());
    } else if (maxHeight != nullptr) {
      int64_t h = 0;
      if (!Size(w, "maxheight", &h)) return false;
      if (h > 0) window->setMaximumHeight(Scaled(h));
    }
    if (flags.count("center") != 0) {
      QRect area;
      if (parent != nullptr) {
        area = parent->window()->frameGeometry();
      } else if (const QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->availableGeometry();
      }
      if (area.isValid())
        PlaceWindowInsideScreen(window, area.center() - QPoint(window->width() / 2, window->height() / 2),
                                window->size(), kPlaceKeepSize);
    }
    return true;
  }

  std::string error;

 private:
  bool Fail(const XmlElement& e, const std::string& why) {
    error = why + " (<" + e.name + "> in line " + std::to_string(e.line) + ")";
    return false;
  }

  int Scaled(int64_t units) const { return static_cast<int>(ScaleCoordinate(static_cast<double>(units), scale_)); }

  // A size attribute: absent or "auto" is 0.
  bool Size(const XmlElement& e, const char* attribute, int64_t* out) {
    *out = 0;
    const std::string* v = e.Attribute(attribute);
    if (v == nullptr || *v == "auto") return true;
    return Number(e, attribute, 0, kMaxUnits, out);
  }

  bool Number(const XmlElement& e, const char* attribute, int64_t low, int64_t high, int64_t* out) {
    const std::string* v = e.Attribute(attribute);
    if (v == nullptr) return true;
    if (v->empty() || v->size() > 6 || v->find_first_not_of("0123456789") != std::string::npos)
      return Fail(e, std::string("attribute ") + attribute + " is not a number");
    *out = zf::NumericValue(*v);
    if (*out < low || *out > high) return Fail(e, std::string("attribute ") + attribute + " is out of range");
    return true;
  }

  bool Yes(const XmlElement& e, const char* attribute) const {
    const std::string* v = e.Attribute(attribute);
    return v != nullptr && *v == "yes";
  }

  // One item: a layout for the boxes, a widget for the gadgets.
  bool Build(const XmlElement& e, QLayout** layout, QWidget** widget) {
    *layout = nullptr;
    *widget = nullptr;
    if (e.name == "vbox" || e.name == "hbox") return BuildBox(e, layout);
    if (e.name == "gridbox") return BuildGrid(e, layout);
    return BuildGadget(e, widget);
  }

  bool BuildBox(const XmlElement& e, QLayout** out) {
    int64_t expand = 0;
    if (!Number(e, "expand", 1, 1000, &expand)) return false;
    QBoxLayout* box = e.name == "vbox" ? static_cast<QBoxLayout*>(new QVBoxLayout) : new QHBoxLayout;
    *out = box;
    for (size_t i = 0; i < e.children.size(); ++i) {
      QLayout* l = nullptr;
      QWidget* w = nullptr;
      if (!Build(*e.children[i], &l, &w)) {
        // Widgets belong to the window; layouts not yet placed belong to no one.
        delete box;
        *out = nullptr;
        return false;
      }
      const int stretch = static_cast<int64_t>(i + 1) == expand ? 1 : 0;
      if (l != nullptr)
        box->addLayout(l, stretch);
      else
        box->addWidget(w, stretch);
    }
    return true;
  }

  bool BuildGrid(const XmlElement& e, QLayout** out) {
    int64_t columns = 0, colExpand = 0, rowExpand = 0;
    if (e.Attribute("columns") == nullptr) return Fail(e, "a gridbox needs columns");
    if (!Number(e, "columns", 1, 64, &columns) || !Number(e, "colexpand", 1, 64, &colExpand) ||
        !Number(e, "rowexpand", 1, 1000, &rowExpand))
      return false;
    auto* grid = new QGridLayout;
    *out = grid;
    std::set<std::pair<int64_t, int64_t>> taken;
    int64_t row = 0, col = 0;
    auto fail = [&](bool) {
      delete grid;
      *out = nullptr;
      return false;
    };
    for (const auto& child : e.children) {
      int64_t colspan = 1, rowspan = 1;
      if (!Number(*child, "colspan", 1, 64, &colspan) || !Number(*child, "rowspan", 1, 1000, &rowspan))
        return fail(false);
      while (taken.count({row, col}) != 0) {
        if (++col == columns) col = 0, ++row;
      }
      if (col + colspan > columns) return fail(Fail(*child, "colspan reaches beyond the grid's columns"));
      for (int64_t r = row; r < row + rowspan; ++r)
        for (int64_t c = col; c < col + colspan; ++c) {
          if (taken.count({r, c}) != 0) return fail(Fail(*child, "cell taken twice"));
          taken.insert({r, c});
        }
      QLayout* l = nullptr;
      QWidget* w = nullptr;
      if (!Build(*child, &l, &w)) return fail(false);
      if (l != nullptr)
        grid->addLayout(l, static_cast<int>(row), static_cast<int>(col), static_cast<int>(rowspan),
                        static_cast<int>(colspan));
      else
        grid->addWidget(w, static_cast<int>(row), static_cast<int>(col), static_cast<int>(rowspan),
                        static_cast<int>(colspan));
      col += colspan;
      if (col == columns) col = 0, ++row;
    }
    if (colExpand > 0) grid->setColumnStretch(static_cast<int>(colExpand - 1), 1);
    if (rowExpand > 0) grid->setRowStretch(static_cast<int>(rowExpand - 1), 1);
    return true;
  }

  bool BuildGadget(const XmlElement& e, QWidget** out) {
    if (!e.children.empty()) return Fail(e, "a gadget holds no items");
    int64_t width = 0, height = 0;
    if (!Size(e, "width", &width) || !Size(e, "height", &height)) return false;
    const std::string* textAttribute = e.Attribute("text");
    const QString text = textAttribute != nullptr ? Q(*textAttribute) : QString();
    QWidget* w = nullptr;
    if (e.name == "text") {
      auto* label = new QLabel(window_);
      // Texts are values, never markup.
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
      Qt::Alignment align = Qt::AlignVCenter;
      const std::string* a = e.Attribute("align");
      if (a == nullptr || *a == "left")
        align |= Qt::AlignLeft;
      else if (*a == "right")
        align |= Qt::AlignRight;
      else if (*a == "center")
        align |= Qt::AlignHCenter;
      else
        return Fail(e, "unknown align \"" + *a + "\"");
      label->setAlignment(align);
      w = label;
    } else if (e.name == "string") {
      auto* edit = new QLineEdit(text, window_);
      if (Yes(e, "password")) edit->setEchoMode(QLineEdit::Password);
      edit->setReadOnly(Yes(e, "readonly"));
      w = edit;
    } else if (e.name == "editor") {
      auto* editor = new QPlainTextEdit(text, window_);
      editor->setReadOnly(Yes(e, "readonly"));
      w = editor;
    } else if (e.name == "button") {
      w = new QPushButton(text, window_);
      static_cast<QPushButton*>(w)->setAutoDefault(false);
    } else if (e.name == "option") {
      auto* option = new QRadioButton(text, window_);
      if (const std::string* g = e.Attribute("group")) {
        QButtonGroup*& group = groups_[*g];
        if (group == nullptr) group = new QButtonGroup(window_);
        group->addButton(option);
      }
      w = option;
    } else if (e.name == "checkbox") {
      auto* box = new QCheckBox(text, window_);
      box->setChecked(Yes(e, "checked"));
      w = box;
    } else if (e.name == "image") {
      auto* image = new QLabel(window_);
      image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = image;
    } else if (e.name == "empty") {
      w = new QWidget(window_);
      w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      if (width > 0) w->setFixedWidth(Scaled(width));
      if (height > 0) w->setFixedHeight(Scaled(height));
      width = height = 0;
    } else {
      return Fail(e, "unknown element");
    }
    if (width > 0) w->setMinimumWidth(Scaled(width));
    if (height > 0) w->setMinimumHeight(Scaled(height));
    if (Yes(e, "disabled")) w->setEnabled(false);
    *out = w;
    if (const std::string* name = e.Attribute("name")) {
      if (name->empty()) return Fail(e, "empty gadget name");
      if (dialog_->gadgets_.count(*name) != 0) return Fail(e, "gadget name \"" + *name + "\" used twice");
      w->setObjectName(Q(*name));
      dialog_->gadgets_[*name] = w;
    }
    return true;
  }

  XmlDialog* dialog_;
  float scale_;
  QDialog* window_ = nullptr;
  std::map<std::string, QButtonGroup*> groups_;
};

std::unique_ptr<XmlDialog> XmlDialog::Open(const XmlElement& document, const std::string& windowName, QWidget* parent,
                                           std::string* error) {
  const XmlElement* found = nullptr;
  if (document.name == "window") {
    const std::string* n = document.Attribute("name");
    if (n != nullptr && *n == windowName) found = &document;
  }
  for (const auto& child : document.children) {
    if (found != nullptr) break;
    const std::string* n = child->Attribute("name");
    if (child->name == "window" && n != nullptr && *n == windowName) found = child.get();
  }
  if (found == nullptr) {
    if (error != nullptr) *error = "no window named \"" + windowName + "\"";
    return nullptr;
  }
  std::unique_ptr<XmlDialog> dialog(new XmlDialog());
  XmlDialogBuilder builder(dialog.get());
  if (!builder.BuildWindow(*found, parent)) {
    if (error != nullptr) *error = builder.error;
    return nullptr;  // the destructor removes what was built
  }
  if (error != nullptr) error->clear();
  return dialog;
}

XmlDialog::~XmlDialog() { delete window_.data(); }

QDialog* XmlDialog::window() const { return window_.data(); }

QWidget* XmlDialog::Gadget(const std::string& name) const {
  const auto it = gadgets_.find(name);
  return it == gadgets_.end() ? nullptr : it->second.data();
}

void XmlDialog::ShowUnlessInvisible() {
  if (!invisible_ && !window_.isNull()) window_->show();
}

std::unique_ptr<XmlDialog> BuildXmlDialog(const std::string& definition, const std::string& windowName,
                                          const std::string& logName, const char* proc, QWidget* parent) {
  std::string error;
  int64_t line = 0;
  const std::unique_ptr<XmlElement> document = ParseDialogXml(definition, &error, &line);
  if (document == nullptr) {
    ZF_LOGP(zf::kCrit, proc, logName + " XML error: " + error + " (Line: " + std::to_string(line) + ")");
    return nullptr;
  }
  std::unique_ptr<XmlDialog> dialog = XmlDialog::Open(*document, windowName, parent, &error);
  if (dialog == nullptr) ZF_LOGP(zf::kCrit, proc, "Can not open XML " + logName + " dialog: " + error);
  return dialog;
}

}  // namespace zc
