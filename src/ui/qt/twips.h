#pragma once
// Converting layout twips to device-independent pixels.

namespace ui::qt {

// The pixels that `twips` make at `dotsPerInch` (1440 twips per inch), rounded to nearest.
int TwipsToPixels(int twips, double dotsPerInch);

}  // namespace ui::qt
