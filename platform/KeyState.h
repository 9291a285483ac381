#pragma once

// The state of modifier keys read straight from the operating system (the
// design polls the asynchronous key state), not from the last input event.
namespace mk::platform
{
bool isShiftKeyDown();
}
