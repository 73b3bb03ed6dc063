#include "ui/qt/label_font.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>

namespace ui::qt {
namespace {

// The rectangle a QLabel lays its text out in: inside the frame and the margin, and with a frame
// and no indent of its own, half an "x" of the label's font in from the aligned sides.
QRectF TextArea(const QLabel& label, const QFont& font) {
    QRect area = label.contentsRect();
    const int margin = label.margin();
    area.adjust(margin, margin, -margin, -margin);
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() > 0) {
        indent = QFontMetrics(font, &label).horizontalAdvance(u'x') / 2 - margin;
    }
    if (indent > 0) {
        const Qt::Alignment alignment = label.alignment();
        if (alignment & Qt::AlignLeft) area.setLeft(area.left() + indent);
        if (alignment & Qt::AlignRight) area.setRight(area.right() - indent);
        if (alignment & Qt::AlignTop) area.setTop(area.top() + indent);
        if (alignment & Qt::AlignBottom) area.setBottom(area.bottom() - indent);
    }
    return area;
}

bool Fits(const QLabel& label, const QFont& font) {
    const QRectF area = TextArea(label, font);
    const QRectF text =
        QFontMetricsF(font, &label).boundingRect(area, int(label.alignment()), label.text());
    return text.width() <= area.width() && text.height() <= area.height();
}

QFont AtPoints(QFont font, int tenths) {
    font.setPointSizeF(tenths / 10.0);
    return font;
}

}  // namespace

QStringList FontFamilies(const std::string& name) {
    const QString family = QString::fromStdString(name);
    if (family.compare(u"Arial", Qt::CaseInsensitive) == 0) {
        return {family, QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};
    }
    return {family};
}

QFont AskedFont(QFont font, const Font& asked) {
    if (!asked.name.empty()) font.setFamilies(FontFamilies(asked.name));
    if (asked.pointSize > 0) font.setPointSize(asked.pointSize);
    font.setBold(asked.bold);
    return font;
}

void FitLabelFont(QLabel& label, const QFont& font) {
    QFont fitting = font;
    if (!label.text().isEmpty() && font.pointSizeF() > 1 && !Fits(label, font)) {
        // The largest tenth of a point that fits, searched between one point and the asked size;
        // a text that fits at no size keeps the smallest.
        int fits = 10;
        int tooLarge = static_cast<int>(font.pointSizeF() * 10);
        while (tooLarge - fits > 1) {
            const int middle = (fits + tooLarge) / 2;
            if (Fits(label, AtPoints(font, middle))) {
                fits = middle;
            } else {
                tooLarge = middle;
            }
        }
        fitting = AtPoints(font, fits);
    }
    if (label.font() != fitting) label.setFont(fitting);
}

}  // namespace ui::qt
