// The identity and password dialogs' text table.
#pragma once
#include "ui/sdk_gui_texts.h"
