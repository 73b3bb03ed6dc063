#pragma once
// A plain-text label that draws as QLabel does, pixel for pixel, but keeps each line's layout and
// repaints only the lines a new text changed, so the backing store also sends only those to the
// display server.

#include <QLabel>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class QTextLayout;

namespace ui::qt {

// A QLabel to its users (text(), frame, font, alignment, accessibility); set its text with
// ShowText(). Takes plain text, left and top aligned, without word wrap, as the window's label
// is made; with anything else (rich text, other alignments, wrap, a right-to-left text, a disabled
// label or a style sheet) it paints with QLabel's own code.
class LineLabel : public QLabel {
  public:
    explicit LineLabel(QWidget* parent = nullptr);
    ~LineLabel() override;

    // The new text; the lines it changed are compared and repainted once the event loop goes on,
    // so the texts a handler sets one after another cost one comparison and one repaint.
    void ShowText(const QString& text);

    // How many times a line was laid out anew.
    int LineLayouts() const { return lineLayouts_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Line;
    // Lays out the current text where it changed and asks for the repaint of what changed, but
    // for what is being painted.
    void Compare(const QRegion& painting);
    // Whether the current text and state are drawn by the lines, rather than by QLabel's code.
    bool DrawnByLines() const;
    // Lays out the lines of text() into lines_, reusing the layouts of lines that stayed.
    void LayOut();

    std::vector<std::unique_ptr<Line>> lines_;  // the lines drawn, as QLabel would lay them out
    QString laidOut_;                           // the text lines_ are of
    bool laidOutByLines_ = false;               // lines_ hold it (otherwise QLabel's code draws)
    bool clipped_ = false;                      // the text overflows its area and is clipped to it
    bool stale_ = true;                         // font, size or screen changed: lay out anew
    bool pending_ = false;                      // something changed since the last comparison
    QFont laidOutFont_;
    QRect laidOutArea_;
    int laidOutDpiX_ = 0;
    int laidOutDpiY_ = 0;
    int lineLayouts_ = 0;
};

}  // namespace ui::qt
