#include "ui/qt/line_label.h"

#include "ui/qt/label_font.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QStringView>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace ui::qt {
namespace {

// What QPainter::drawText does to a plain text before it lays it out: an LF breaks the line, a
// CR and a tab (tabs are not expanded for a label) become spaces.
QString AsLaidOut(QString line) {
    line.replace(u'\r', u' ');
    line.replace(u'\t', u' ');
    return line;
}

bool ChangesDirection(char32_t c) {
    switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            return false;
    }
}

// Whether each line laid out alone is laid out as within the whole text: no text that runs right
// to left, no break but LF, and no line that starts with characters of no script of their own
// (digits, punctuation) after a text of some script: in the whole text those take the script of
// the text before, alone the script of what follows them, and the script chooses the shaping.
bool LinesLayOutAlone(QStringView text) {
    QChar::Script before = QChar::Script_Common;  // of the text so far
    bool lineStart = true;
    bool leadingWithoutScript = false;  // the line so far has characters of no script only
    const auto codePoints = text.toUcs4();
    for (const char32_t c : codePoints) {
        if (c == 0x9c || c == 0x2028 || c == 0x2029 || ChangesDirection(c)) return false;
        if (c == u'\n') {
            if (leadingWithoutScript && before > QChar::Script_Common) return false;
            lineStart = true;
            leadingWithoutScript = false;
            continue;
        }
        const QChar::Script script = QChar::script(c);
        if (script <= QChar::Script_Common) {
            if (lineStart) leadingWithoutScript = true;
        } else {
            if (leadingWithoutScript && before > QChar::Script_Common && script != before) {
                return false;
            }
            leadingWithoutScript = false;
            before = script;
        }
        lineStart = false;
    }
    return true;
}

// The glyphs' boxes of a line laid out at the origin.
QRectF InkOf(const QTextLine& line) {
    QRectF ink;
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            ink |= font.boundingRect(glyphs[i]).translated(positions[i]);
        }
    }
    return ink;
}

// Whether the style draws a label's text as QStyle itself does: Qt's own styles do; others may
// draw it their own way.
bool DrawsItemTextPlainly(const QStyle& style) {
    const QString name = style.name();
    return name.compare(u"fusion", Qt::CaseInsensitive) == 0 ||
           name.compare(u"windows", Qt::CaseInsensitive) == 0;
}

}  // namespace

struct LineLabel::Line {
    QString text;  // as laid out, with the line separator that ends it within the whole text
    QTextLayout layout;
    bool kept = false;  // laid out for an earlier text and kept
    qreal height = 0;
    QRectF ink;    // its glyphs' boxes, from its origin
    QRect extent;  // the pixels it can touch where it is: its line box, its glyphs' boxes with a
                   // pixel more for antialiasing

    // Places the line `top` below the area's origin.
    void Place(const QPoint& origin, qreal top) {
        QTextLine line = layout.lineAt(0);
        line.setPosition(QPointF(0, top));
        const QPointF at = QPointF(origin) + line.position();
        extent = QRectF(at, QSizeF(line.naturalTextWidth(), height)).toAlignedRect();
        if (!ink.isEmpty()) extent |= ink.translated(at).toAlignedRect().adjusted(-1, -1, 1, 1);
    }

    Line(const QString& lineText, const QFont& font, QPaintDevice* device)
        : text(lineText), layout(lineText, font, device) {
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setAlignment(Qt::AlignLeft);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // As QPainter::drawText does without word wrap: a line as wide as it needs.
        line.setLineWidth(0x01000000);
        layout.endLayout();
        height = line.ascent() + line.descent();
        ink = InkOf(line);
    }
};

LineLabel::LineLabel(QWidget* parent) : QLabel(parent) {
    // The comparison runs when the event loop goes on, before the repaints it asks for are made.
    // A label that is not on screen (hidden, or in a minimised window) paints nothing, so it
    // compares at its next paint instead: a minimised refresh lays nothing out.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        const auto compareWhenPending = [this] {
            if (pending_ && isVisible() && !window()->isMinimized()) Compare({});
        };
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, compareWhenPending);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, compareWhenPending);
    }
}

LineLabel::~LineLabel() = default;

void LineLabel::ShowText(const QString& text) {
    if (text == this->text()) return;
    // QLabel repaints its whole inside at a new text; the comparison repaints what changed.
    const bool updatesDisabled = testAttribute(Qt::WA_UpdatesDisabled);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setText(text);
    setAttribute(Qt::WA_UpdatesDisabled, updatesDisabled);
    pending_ = true;
}

bool LineLabel::DrawnByLines() const {
    const Qt::Alignment alignment = this->alignment();
    if (textFormat() != Qt::PlainText || wordWrap() || buddy() != nullptr || !isEnabled() ||
        (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) ||
        (alignment & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) !=
            (Qt::AlignLeft | Qt::AlignTop) ||
        !styleSheet().isEmpty() || !qApp->styleSheet().isEmpty() ||
        !DrawsItemTextPlainly(*style())) {
        return false;
    }
    const QFont& font = this->font();
    return !font.underline() && !font.overline() && !font.strikeOut() && LinesLayOutAlone(text());
}

void LineLabel::LayOut() {
    const QString text = this->text();
    laidOut_ = text;
    laidOutByLines_ = DrawnByLines();
    std::vector<std::unique_ptr<Line>> previous = std::move(lines_);
    lines_.clear();
    clipped_ = false;
    if (!laidOutByLines_ || text.isEmpty()) return;

    // As QPainter::drawText lays a text out: each line on whole pixels below the last, with the
    // font's leading between them, until one reaches the bottom of the area; the text is clipped
    // to the area when it does not fit.
    const QFont font(this->font(), this);
    const QRect area = laidOutArea_;
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = -leading;
    qreal width = 0;
    qsizetype start = 0;
    for (std::size_t index = 0;; ++index) {
        qsizetype end = text.indexOf(u'\n', start);
        const bool last = end < 0;
        if (last) end = text.size();
        QString lineText = AsLaidOut(text.mid(start, end - start));
        if (!last) lineText += QChar::LineSeparator;
        std::unique_ptr<Line> line;
        if (index < previous.size() && previous[index]->text == lineText) {
            line = std::move(previous[index]);
            line->kept = true;
        } else {
            line = std::make_unique<Line>(lineText, font, this);
            ++lineLayouts_;
        }
        height += leading;
        height = qCeil(height);
        line->Place(area.topLeft(), height);
        height += line->height;
        width = std::max(width, line->layout.lineAt(0).naturalTextWidth());
        lines_.push_back(std::move(line));
        if (last || height >= area.height()) break;
        start = end + 1;
    }
    clipped_ = !QRectF(area).contains(QRectF(area.x(), area.y(), width, height));
}

void LineLabel::Compare(const QRegion& painting) {
    pending_ = false;
    const QRect area = LabelTextArea(*this, font());
    const bool stale = stale_ || area != laidOutArea_ || font() != laidOutFont_ ||
                       logicalDpiX() != laidOutDpiX_ || logicalDpiY() != laidOutDpiY_;
    if (!stale && text() == laidOut_) return;
    if (stale) {
        stale_ = false;
        lines_.clear();
        laidOutArea_ = area;
        laidOutFont_ = font();
        laidOutDpiX_ = logicalDpiX();
        laidOutDpiY_ = logicalDpiY();
    }

    // Where each line was drawn; a line whose text stayed keeps its layout.
    std::vector<QRect> before;
    for (auto& line : lines_) {
        before.push_back(line->extent);
        line->kept = false;
    }
    const bool byLinesBefore = laidOutByLines_;
    const bool clippedBefore = clipped_;
    LayOut();

    QRegion changed;
    if (stale || !byLinesBefore || !laidOutByLines_ || clippedBefore != clipped_) {
        changed = rect();
    } else {
        const std::size_t count = std::max(before.size(), lines_.size());
        for (std::size_t i = 0; i < count; ++i) {
            const bool stayed = i < before.size() && i < lines_.size() && lines_[i]->kept &&
                                lines_[i]->extent == before[i];
            if (stayed) continue;
            if (i < before.size()) changed += before[i];
            if (i < lines_.size()) changed += lines_[i]->extent;
        }
    }
    changed = (changed & rect()) - painting;
    if (!changed.isEmpty()) update(changed);
}

void LineLabel::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::ApplicationFontChange:
        case QEvent::StyleChange:
        case QEvent::EnabledChange:
        case QEvent::PaletteChange:
            stale_ = true;
            pending_ = true;
            update();
            break;
        default:
            break;
    }
    QLabel::changeEvent(event);
}

void LineLabel::resizeEvent(QResizeEvent* event) {
    stale_ = true;
    pending_ = true;
    QLabel::resizeEvent(event);
}

void LineLabel::paintEvent(QPaintEvent* event) {
    // Normally compared already; a text set with QLabel::setText is compared here.
    Compare(event->region());
    if (!laidOutByLines_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    if (lines_.empty()) return;
    // The colour as QStyle::drawItemText takes it.
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    if (clipped_) painter.setClipRect(QRectF(laidOutArea_), Qt::IntersectClip);
    for (const auto& line : lines_) {
        if (event->region().intersects(line->extent)) {
            line->layout.lineAt(0).draw(&painter, QPointF(laidOutArea_.topLeft()));
        }
    }
}

}  // namespace ui::qt
