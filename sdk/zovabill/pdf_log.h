// Log lines of the PDF reader name the source "pdfparser" and carry the line
// number that belongs to each message text, so they read the same wherever
// the code sits.
#pragma once
#include <string>

#include "common/log.h"

#define ZPP_LOG(level, line, ...)                                                   \
  do {                                                                              \
    if (::zf::LogLevelEnabled(level))                                               \
      ::zf::Log((level), ::zf::LogPrefix(__func__, "pdfparser", (line)) + (__VA_ARGS__)); \
  } while (0)

#define ZPP_LOGP(level, proc, line, ...)                                              \
  do {                                                                                \
    if (::zf::LogLevelEnabled(level))                                                 \
      ::zf::Log((level), ::zf::LogPrefix((proc), "pdfparser", (line)) + (__VA_ARGS__)); \
  } while (0)
