#pragma once
// The toolkit of this platform: Qt 6 Widgets on Linux, plain Win32 on Windows.

#include "ui/toolkit.h"

#include <memory>

namespace ui {

// Made once, at program start, before any window; argc and argv must outlive it.
std::unique_ptr<Toolkit> CreateNativeToolkit(int& argc, char** argv);

}  // namespace ui
