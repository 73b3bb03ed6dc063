/*
 * Scales in double precision, so 100 twips at 96 dpi make 6.67 and round to 7.
 */
#include "ui/qt/twips.h"

#include <cmath>

namespace ui::qt {

int TwipsToPixels(int twips, double dotsPerInch) {
    return static_cast<int>(std::lround(twips * dotsPerInch / 1440.0));
}

}  // namespace ui::qt
