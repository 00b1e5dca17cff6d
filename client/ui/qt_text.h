// The core's UTF-8 text as Qt's, for the windows.
#pragma once
#include <QString>
#include <string>

namespace zc {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace zc
