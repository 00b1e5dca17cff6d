// Log lines of the PDF reader: the common prefix with the procedure, this
// source file and line.
#pragma once
#include <string>

#include "common/log.h"

#define ZPP_LOG(level, ...) ZF_LOG((level), (__VA_ARGS__))

#define ZPP_LOGP(level, proc, ...) ZF_LOGP((level), (proc), (__VA_ARGS__))
