// What the compose window's Send and Create buttons run: testing the input,
// composing the message file through the SDK, then sending or saving it.
#pragma once
#include <cstdint>

namespace zc {

class ComposeWindow;

enum class ComposeAction { Send, Create };

// Runs while the window stays open; resets the window after a message was
// sent or saved.
void ComposeSendOrCreate(ComposeWindow& window, ComposeAction action);

}  // namespace zc
