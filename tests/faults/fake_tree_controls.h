#pragma once
// The test functions of the fake-tree device library (fake_tree_iowkit.cpp), reached through the
// program's own loader like the library's other functions.

#include "lcd/iow.h"

#include <cstddef>

namespace testing_support {

// Calls one of its commands without arguments: "FakeTreeUnplug", "FakeTreePlug", "FakeTreeStall",
// "FakeTreeResume".
inline void FakeTree(const char* name) { iow::ResolveFunction<void()>(name)(); }

// Lets time pass for the library, which looks for a lost device or probes a stalled one only now
// and then.
inline void LetTimePass(int seconds) {
    iow::ResolveFunction<void(int)>("FakeTreeAdvance")(seconds);
}

// How many writes have waited out the driver's timeout (a second each on a real device).
inline std::size_t TimedOutWrites() {
    return iow::ResolveFunction<std::size_t()>("FakeTreeTimedOutWrites")();
}

}  // namespace testing_support
