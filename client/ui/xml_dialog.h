// The builder of the dialogs the client defines in XML: expat reads a
// definition into an element tree, and one window of it becomes a QDialog
// with Qt layouts and gadgets, each named gadget reachable by its name.
// Main thread only.
//
// Vocabulary (sizes in units of 96 dots per inch, scaled by the screen factor):
//   <window name= text= flags="center sysmenu resize|resizewidth invisible"
//           minwidth="auto|n" minheight="auto|n" maxheight="auto|n">  one child
//   <vbox expand="i">, <hbox expand="i">   item i (from 1) takes the spare room
//   <gridbox columns="n" colexpand="c" rowexpand="r">   filled row by row
//   gadgets: text (align="left|center|right"), string (password="yes",
//   readonly="yes"), editor (readonly="yes"), button, option (group="g": one
//   choice per group), checkbox (checked="yes"), image, empty
//   on every item: name, text, width, height, colspan, rowspan, disabled="yes"
// Texts substituted into a definition must be XML-escaped (ExpandCatalogTags,
// ExpandValueTags of services/dialog_texts.h), so a value can never change a
// dialog's structure.
#pragma once
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QDialog;

namespace zc {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<XmlElement>> children;
  int64_t line = 0;
  // The attribute's value, or null.
  const std::string* Attribute(const std::string& attribute) const;
};

// The element tree of a definition (UTF-8), or null with expat's message and
// the line where it stopped.
std::unique_ptr<XmlElement> ParseDialogXml(const std::string& text, std::string* error, int64_t* line);

class XmlDialog {
 public:
  // Builds the window element of that name as a dialog (a child of `parent`
  // when given). Null, with the reason, when the window is missing or the
  // definition holds an element, attribute value or gadget name it cannot use.
  static std::unique_ptr<XmlDialog> Open(const XmlElement& document, const std::string& windowName, QWidget* parent,
                                         std::string* error);
  ~XmlDialog();
  XmlDialog(const XmlDialog&) = delete;
  XmlDialog& operator=(const XmlDialog&) = delete;

  QDialog* window() const;
  // The gadget of that name, or null.
  QWidget* Gadget(const std::string& name) const;
  template <class T>
  T* GadgetAs(const std::string& name) const {
    return qobject_cast<T*>(Gadget(name));
  }
  // Every named gadget: name -> widget.
  const std::map<std::string, QPointer<QWidget>>& gadgets() const { return gadgets_; }
  // Shows the window unless its definition says "invisible".
  void ShowUnlessInvisible();

 private:
  XmlDialog() = default;
  friend class XmlDialogBuilder;
  QPointer<QDialog> window_;
  std::map<std::string, QPointer<QWidget>> gadgets_;
  bool invisible_ = false;
};

// Parses the definition and opens its window; on failure logs at level 1,
// in the name of `proc`, "<logName> XML error: <message> (Line: <n>)" or
// "Can not open XML <logName> dialog: <message>" and returns null.
std::unique_ptr<XmlDialog> BuildXmlDialog(const std::string& definition, const std::string& windowName,
                                          const std::string& logName, const char* proc, QWidget* parent);

}  // namespace zc
