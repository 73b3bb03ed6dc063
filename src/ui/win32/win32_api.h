#pragma once
// <windows.h> for the toolkit's own files. Its CreateWindow macro is removed: it would rename
// ui::Toolkit::CreateWindow in every file that sees both.

#include <windows.h>

#undef CreateWindow
