/*
 * Flushes the C++ streams before the C ones, since they may write into those buffers, then exits.
 */
#include "ui/win32/program_end.h"

#include "ui/win32/win32_api.h"

#include <cstdio>
#include <iostream>

namespace ui::win32 {

void EndProcessNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace ui::win32
