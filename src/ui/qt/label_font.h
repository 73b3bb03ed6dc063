#pragma once
// The font of a label: the family the layout names or one made to its measure, and a size at
// which the widest text the label shows fits inside its frame whatever family the machine gave.

#include "ui/toolkit.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QLabel;

namespace ui::qt {

// The sans-serif families to fall back on: the generic name, which the machine's configuration
// resolves to its own choice. A fontconfig without its alias rules resolves it to any face at all
// (a regular-weight math serif, say); there the common sans-serif families of Linux machines come
// before it, in fontconfig's own order of them.
QStringList SansSerifFamilies();

// font with the sans-serif families after its own and a sans-serif style hint, so a machine
// without its families still shows a sans-serif face.
QFont WithSansSerifFallback(QFont font);

// The families to ask for: the layout's, and for Arial the families made to Arial's metrics,
// which Linux machines have in its place; the system's fallback comes after them.
QStringList FontFamilies(const std::string& name);

// font with what the layout asks for: its families, point size and weight, with the sans-serif
// fallback.
QFont AskedFont(QFont font, const Font& asked);

// The rectangle a QLabel lays its plain text out in: inside the frame and the margin, and with a
// frame and no indent of its own, half an "x" of `font` in from the aligned sides.
QRect LabelTextArea(const QLabel& label, const QFont& font);

// font, or where `text` would not fit inside the label's frame at that size, the largest smaller
// size at which it does (to a tenth of a point). Measuring shapes the text, so it is costly.
QFont FittingFont(const QLabel& label, const QFont& font, const QString& text);

// The widest lines a label shows: for each line, the longest text that line had. Lines that
// differ only in digits are as wide as their characters are many, since text fonts give every
// digit the same advance; so a line that is not longer needs no new fit.
class WidestLines {
  public:
    explicit WidestLines(const QString& text = {});
    // Takes in the lines of text; whether a line became longer.
    bool Widen(const QString& text);
    // The lines, LF-separated.
    QString Text() const { return lines_.join(u'\n'); }
    // Counts the times the lines became wider, so a fit can tell them apart without comparing.
    int Generation() const { return generation_; }

  private:
    QStringList lines_;
    int generation_ = 0;
};

// Sets a label's font to fit its widest lines, and fits again only when what the fit depends on
// changed: the font, the screen's resolution and scale, the label's size or the widest lines.
class LabelFontFit {
  public:
    void Apply(QLabel& label, const QFont& font, const WidestLines& widest);
    // How many times the font was fitted.
    int Fits() const { return fits_; }

  private:
    struct Inputs {
        QFont font;
        int dpiX = 0;
        int dpiY = 0;
        qreal ratio = 0;
        QSize size;
        int widest = 0;  // generation of the widest lines
        bool operator==(const Inputs&) const = default;
    };
    std::optional<Inputs> fitted_;
    int fits_ = 0;
};

}  // namespace ui::qt
