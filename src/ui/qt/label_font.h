#pragma once
// The font of a label: the family the layout names or one made to its measure, and a size at
// which the label's whole text fits inside its frame whatever family the machine gave.

#include "ui/toolkit.h"

#include <QFont>
#include <QStringList>

class QLabel;

namespace ui::qt {

// The families to ask for: the layout's, and for Arial the families made to Arial's metrics,
// which Linux machines have in its place; the system's fallback comes after them.
QStringList FontFamilies(const std::string& name);

// font with what the layout asks for: its families, point size and weight.
QFont AskedFont(QFont font, const Font& asked);

// Sets the label's font to `font`, or where the label's text would not fit inside its frame at
// that size, to the largest smaller size at which it does (to a tenth of a point). Called once the
// label's geometry, frame and text are set.
void FitLabelFont(QLabel& label, const QFont& font);

}  // namespace ui::qt
