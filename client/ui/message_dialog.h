// The status dialog lives with the window texts.
#pragma once
#include "ui/client_texts.h"
