/*
 * Shrinks a label's font until the longest lines gathered so far fit inside the label. AskedFont
 * builds the wanted font with its fallback families, while WidestLines keeps the longest text of
 * each line and raises a generation number when it grows. LabelFontFit::Apply compares that
 * number, the font and the label's measures with those of the last fit, and has FittingFont search
 * for a size only if something differs.
 */
#include "ui/qt/label_font.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QStyle>

namespace ui::qt {
namespace {

// The area is worked out for each candidate font, because the automatic indent shrinks with it. No
// wrap flag is passed, so an overlong line counts at its full width.
bool Fits(const QLabel& label, const QFont& font, const QString& text) {
    const QRectF area = LabelTextArea(label, font);
    const QRectF bounds =
        QFontMetricsF(font, &label).boundingRect(area, int(label.alignment()), text);
    return bounds.width() <= area.width() && bounds.height() <= area.height();
}

QFont AtPoints(QFont font, int tenths) {
    font.setPointSizeF(tenths / 10.0);
    return font;
}

}  // namespace

QRect LabelTextArea(const QLabel& label, const QFont& font) {
    QRect area = label.contentsRect();
    const int margin = label.margin();
    area.adjust(margin, margin, -margin, -margin);
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() > 0) {
        // With an "x" 7 pixels wide and no margin this gives 7 / 2 = 3; a margin is subtracted
        // because the area has already lost it.
        indent = QFontMetrics(font, &label).horizontalAdvance(u'x') / 2 - margin;
    }
    if (indent > 0) {
        // Left and right as seen: a right-to-left text swaps them.
        const Qt::Alignment alignment = QStyle::visualAlignment(
            label.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, label.alignment());
        if (alignment & Qt::AlignLeft) area.setLeft(area.left() + indent);
        if (alignment & Qt::AlignRight) area.setRight(area.right() - indent);
        if (alignment & Qt::AlignTop) area.setTop(area.top() + indent);
        if (alignment & Qt::AlignBottom) area.setBottom(area.bottom() - indent);
    }
    return area;
}

// The two generic names are compared once, at the first call, so the application object must exist
// by then.
QStringList SansSerifFamilies() {
    // A configuration's alias rules make the generic sans-serif and serif names different faces;
    // without them (a bare fontconfig) both are the same first face it has.
    static const bool genericNamesResolve =
        QFontInfo(QFont(QStringLiteral("Sans Serif"))).family() !=
        QFontInfo(QFont(QStringLiteral("Serif"))).family();
    if (genericNamesResolve) return {QStringLiteral("sans-serif")};
    return {QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans"),
            QStringLiteral("sans-serif")};
}

QFont WithSansSerifFallback(QFont font) {
    QStringList families = font.families().isEmpty() ? QStringList{font.family()} : font.families();
    for (const QString& family : SansSerifFamilies()) {
        // Skipping names already listed means that a second pass adds nothing.
        if (!families.contains(family, Qt::CaseInsensitive)) families << family;
    }
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QStringList FontFamilies(const std::string& name) {
    const QString family = QString::fromStdString(name);
    if (family.compare(u"Arial", Qt::CaseInsensitive) == 0) {
        return {family, QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};
    }
    return {family};
}

// An empty name or a size of zero or less keeps what the font came with; the weight is always
// overwritten.
QFont AskedFont(QFont font, const Font& asked) {
    if (!asked.name.empty()) font.setFamilies(FontFamilies(asked.name));
    if (asked.pointSize > 0) font.setPointSize(asked.pointSize);
    font.setBold(asked.bold);
    return WithSansSerifFallback(font);
}

QFont FittingFont(const QLabel& label, const QFont& font, const QString& text) {
    // A font sized in pixels reports -1 points and so comes back unchanged.
    if (text.isEmpty() || font.pointSizeF() <= 1 || Fits(label, font, text)) return font;
    // The largest tenth of a point that fits, searched between one point and the asked size; a
    // text that fits at no size keeps the smallest.
    int fits = 10;
    int tooLarge = static_cast<int>(font.pointSizeF() * 10);
    // Asked for 9 points where 7.4 is the largest that fits, it tries 50, 70, 80, 75, 72, 73 and
    // 74 tenths, and stops with 74 and 75 adjacent.
    while (tooLarge - fits > 1) {
        const int middle = (fits + tooLarge) / 2;
        if (Fits(label, AtPoints(font, middle), text)) {
            fits = middle;
        } else {
            tooLarge = middle;
        }
    }
    return AtPoints(font, fits);
}

WidestLines::WidestLines(const QString& text) { Widen(text); }

// Lines never shrink or go away: "ab\ncd" followed by "abc" leaves "abc\ncd".
bool WidestLines::Widen(const QString& text) {
    bool wider = false;
    qsizetype line = 0;
    for (qsizetype start = 0;; ++line) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const qsizetype length = end - start;
        if (line == lines_.size()) {
            lines_.append(QString());
            wider = true;  // one line more is taller, even an empty one
        }
        if (length > lines_[line].size()) {
            lines_[line] = text.mid(start, length);
            wider = true;
        }
        // True only when no LF was found, so a trailing LF still yields one more, empty line.
        if (end == text.size()) break;
        start = end + 1;
    }
    if (wider) ++generation_;
    return wider;
}

void LabelFontFit::Apply(QLabel& label, const QFont& font, const WidestLines& widest) {
    Inputs inputs{font,         label.logicalDpiX(), label.logicalDpiY(), label.devicePixelRatioF(),
                  label.size(), widest.Generation()};
    // Compares the asked font, not the label's own, so the smaller font set below does not cause
    // another fit.
    if (fitted_ == inputs) return;
    ++fits_;
    const QFont fitting = FittingFont(label, font, widest.Text());
    // A changed font makes a LineLabel drop its kept layouts and repaint whole.
    if (label.font() != fitting) label.setFont(fitting);
    fitted_ = std::move(inputs);
}

}  // namespace ui::qt
