// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/TraceRow.h"

#include "widgets/ControlGlyph.h"

#include <QClipboard>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
// The inner margin of the platform's line edit, so the rows look like fields.
constexpr int kHorizontalMargin = 2;

// Only the space counts as blank for the double-click runs; every other character, control
// pictures included, belongs to a non-blank run.
bool isBlank(QChar ch) {
    return ch == u' ';
}
} // namespace

TraceRow::TraceRow(QWidget* parent) : QWidget(parent) {
    QFont mono(QStringLiteral("Monaco"));
    mono.setStyleHint(QFont::TypeWriter);
    // The families are tried in order, and the TypeWriter hint stands in when none of them is
    // installed.
    mono.setFamilies({QStringLiteral("Monaco"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace")});
    mono.setPixelSize(10);
    // Cells sit on a fixed grid: nothing may move a glyph off its cell.
    mono.setKerning(false);
    mono.setStyleStrategy(QFont::PreferNoShaping);
    setFont(mono);
    // Strong focus lets both Tab and a click focus the row, which the keys and the Copy and Select
    // All overrides need; the row takes no typed text, so input methods stay off.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAttribute(Qt::WA_MacShowFocusRect);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::IBeamCursor);
}

void TraceRow::setText(const QString& text) {
    // The same buffer: the text, selection and picture are already right.
    if (text.isSharedWith(m_text))
        return;
    if (text == m_text) {
        // Nothing to repaint; sharing the caller's copy lets the old buffer go.
        m_text = text;
        return;
    }
    // The selection survives when the first max(anchor, cursor) characters are unchanged, e.g. old
    // "ABCD" with cells 1..3 selected and new "ABCDEF": "ABC" matches, so 1..3 stays; new "AXCD"
    // drops it.
    const qsizetype end = std::max(m_anchor, m_cursor);
    const bool keepSelection = hasSelectedText() && end <= text.size() &&
                               QStringView(text).first(end) == QStringView(m_text).first(end);
    const bool dropSelection = hasSelectedText() && !keepSelection;
    m_text = text;
    // Dropping moves the cursor to 0 and signals. Otherwise select() clamps a collapsed cursor
    // into a shorter text, and a kept selection is already inside, so it returns without a signal.
    if (dropSelection)
        select(0, 0);
    else
        select(m_anchor, m_cursor); // kept inside the new text
    update();
    emit textChanged();
}

QString TraceRow::selectedText() const {
    return m_text.mid(selectionStart(), selectionLength());
}

void TraceRow::select(qsizetype anchor, qsizetype cursor) {
    // Both ends are clamped first, so callers may pass -1 or a value past the end.
    anchor = std::clamp<qsizetype>(anchor, 0, m_text.size());
    cursor = std::clamp<qsizetype>(cursor, 0, m_text.size());
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    const bool hadSelection = hasSelectedText();
    m_anchor = anchor;
    m_cursor = cursor;
    // Nothing draws a collapsed cursor, so moving it without a selection before or after needs no
    // repaint and no signal.
    if (hadSelection || hasSelectedText()) {
        update();
        emit selectionChanged();
    }
}

void TraceRow::setSelection(qsizetype start, qsizetype length) {
    // A negative length becomes an empty selection at start; an end past the text is clamped by
    // select(). The anchor is start and the cursor its far end.
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    select(start, start + std::max<qsizetype>(length, 0));
}

void TraceRow::selectAll() {
    select(0, m_text.size());
}

void TraceRow::moveCursor(qsizetype position, bool extend) {
    // Extending keeps the anchor; otherwise both ends go to the new place and the selection
    // collapses.
    select(extend ? m_anchor : position, position);
}

void TraceRow::copy() const {
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TraceRow::setScrollPosition(int pixels) {
    if (pixels == m_scroll)
        return;
    // Stored as given, even past the text; visibleOffset() clamps it at draw time, so
    // scrollPosition() returns what the window set.
    m_scroll = pixels;
    update();
}

int TraceRow::visibleOffset() const {
    return std::clamp(m_scroll, 0, furthestOffset());
}

int TraceRow::furthestOffset() const {
    // For example, 100 cells are 600 pixels; in a 196-pixel area the furthest offset is 404.
    const qsizetype textWidth = m_text.size() * kCellWidth;
    return static_cast<int>(std::max<qsizetype>(0, textWidth - contentsArea().width()));
}

int TraceRow::visibleWidth() const {
    return std::max(0, contentsArea().width());
}

qsizetype TraceRow::cellAt(QPoint point) const {
    const QRect area = contentsArea();
    // Points off the area give -1; a point past the end of the text gives -1 too. Example: 10
    // pixels into the area at offset 12 is cell (10 + 12) / 6 = 3.
    if (!area.contains(point))
        return -1;
    const qsizetype cell = (point.x() - area.left() + visibleOffset()) / kCellWidth;
    return cell < m_text.size() ? cell : -1;
}

QRect TraceRow::cellRect(qsizetype cell) const {
    const QRect area = contentsArea();
    // The rectangle may lie outside the area for a cell scrolled out of view.
    return {positionX(cell), area.top(), kCellWidth, area.height()};
}

qsizetype TraceRow::positionAt(QPoint point) const {
    const qsizetype x = point.x() - contentsArea().left() + visibleOffset();
    // Adding half a cell rounds to the nearest boundary: x = 8 gives (8 + 3) / 6 = 1, x = 9 gives
    // 2. Points left of the area give small or negative values that the clamp takes to 0.
    const qsizetype nearest = (x + kCellWidth / 2) / kCellWidth;
    return std::clamp<qsizetype>(nearest, 0, m_text.size());
}

int TraceRow::positionX(qsizetype position) const {
    // The inverse of positionAt(): boundary 0 sits at the area's left edge minus the drawn offset.
    return contentsArea().left() - visibleOffset() + static_cast<int>(position) * kCellWidth;
}

QSize TraceRow::sizeHint() const {
    return {200, 20};
}

QRect TraceRow::contentsArea() const {
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    // The style's line-edit contents rectangle for this frame width, narrowed by the margin on
    // each side; it is recomputed on every call.
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    return r.adjusted(kHorizontalMargin, 0, -kHorizontalMargin, 0);
}

TraceRow::Glyph TraceRow::glyphOf(QChar ch) const {
    // Every character's answer is cached, blanks and text fallbacks included, so the layout runs
    // once per character until the font changes.
    const auto known = m_glyphs.constFind(ch.unicode());
    if (known != m_glyphs.cend())
        return *known;
    // The default: drawn by its own text call. Surrogate halves keep it, as does any character
    // that lays out as more than one run or glyph.
    Glyph glyph{kOwnText, 0};
    if (ch == u' ') {
        glyph.font = kBlank;
    } else if (!ch.isSurrogate()) {
        // The layout picks the font that has the character, falling back like any text does.
        QTextLayout layout(QString(ch), font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (runs.size() == 1 && runs.front().glyphIndexes().size() == 1) {
            const QRawFont rawFont = runs.front().rawFont();
            // Equal raw fonts share one entry; the position in m_fonts is the glyph's font number
            // and the run number in paintCells().
            qsizetype index = m_fonts.indexOf(rawFont);
            if (index < 0) {
                index = m_fonts.size();
                m_fonts.append(rawFont);
            }
            glyph = {static_cast<int>(index), runs.front().glyphIndexes().front()};
        }
    }
    m_glyphs.insert(ch.unicode(), glyph);
    return glyph;
}

const QImage& TraceRow::controlImage(char16_t ch, bool selected) const {
    // Slot 1 holds the selected images, slot 0 the plain ones; each character is drawn once per
    // slot until the palette or style changes.
    QHash<char16_t, QImage>& cache = m_controls[selected ? 1 : 0];
    auto found = cache.find(ch);
    if (found == cache.end()) {
        QColor ink = widgets::kControlInk;
        QColor box = widgets::kControlBox;
        if (selected) {
            ink = palette().color(QPalette::HighlightedText);
            // darker(130) divides the highlight's value by 1.3, so the box stands apart from the
            // plain highlight behind the glyphs.
            box = palette().color(QPalette::Highlight).darker(130);
        } else if (widgets::isHighControl(ch)) {
            ink = widgets::kHighControlInk;
            box = widgets::kHighControlBox;
        }
        found = cache.insert(ch, widgets::controlGlyph(ch, ink, box));
    }
    // The reference points into the hash, so it lasts only until the hash changes; paintCells()
    // uses it at once.
    return *found;
}

void TraceRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The glyph numbers and raw fonts both come from the font, and the cached glyphs' font
        // numbers index m_fonts, so the two are cleared together.
        m_glyphs.clear();
        m_fonts.clear();
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The selected images take their colours from the palette.
        m_controls[0].clear();
        m_controls[1].clear();
    }
    QWidget::changeEvent(event);
}

void TraceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPanel(painter);
    const QRect area = contentsArea();
    if (m_text.isEmpty() || area.isEmpty())
        return;
    // Clipping keeps the partly visible edge cells off the frame.
    painter.setClipRect(area);

    // Only the cells in view: the work is the same for a short row and a very long one.
    const int offset = visibleOffset();
    // The +1 takes in the cell cut by the right edge. Example: offset 100 in a 196-pixel area
    // gives first 16 and last 296 / 6 + 1 = 50, cells 16..49.
    const qsizetype first = offset / kCellWidth;
    const qsizetype last =
        std::min<qsizetype>(m_text.size(), (offset + area.width()) / kCellWidth + 1);
    // The selection is cut to the cells in view, with selectedTo never below selectedFrom.
    // Example, with first 16 and last 50 and cells 10..20 selected: selectedFrom 16, selectedTo
    // 20.
    const qsizetype selectedFrom = std::max(selectionStart(), first);
    const qsizetype selectedTo =
        std::max(selectedFrom, std::min(selectionStart() + selectionLength(), last));
    // The background goes first so the glyphs land on it; then the cells before, inside and after
    // the selection, the middle ones in the highlighted colour.
    paintSelection(painter, area, selectedFrom, selectedTo);
    paintCells(painter, area, first, selectedFrom, false);
    paintCells(painter, area, selectedFrom, selectedTo, true);
    paintCells(painter, area, std::max(first, selectedTo), last, false);
}

void TraceRow::paintPanel(QPainter& painter) const {
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = rect();
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    // Painted as a sunken, read-only line edit over the whole widget, so the row looks like a
    // field.
    option.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

void TraceRow::paintSelection(QPainter& painter, const QRect& area, qsizetype from,
                              qsizetype to) const {
    if (from >= to)
        return;
    const int originX = area.left() - visibleOffset(); // where cell 0 would be
    // Whole cells on the same grid as the glyphs, the full height of the area.
    painter.fillRect(originX + static_cast<int>(from) * kCellWidth, area.top(),
                     static_cast<int>(to - from) * kCellWidth, area.height(),
                     palette().color(QPalette::Highlight));
}

void TraceRow::paintCells(QPainter& painter, const QRect& area, qsizetype from, qsizetype to,
                          bool selected) const {
    if (from >= to)
        return;
    const int originX = area.left() - visibleOffset(); // where cell 0 would be
    const QFontMetrics metrics = fontMetrics();
    // The text is centred between ascent and descent: height 16, ascent 10, descent 3 puts the
    // baseline at top + (16 + 7) / 2 = top + 11.
    const int baseline = area.top() + (area.height() + metrics.ascent() - metrics.descent()) / 2;
    // Every glyph is placed at the left edge of its own cell, whatever its advance, so the cells
    // stay on the 6-pixel grid; the glyphs of one font and colour go out in one run.
    // Control pictures get glyphs of their own, drawn over the runs (see ControlGlyph.h).
    const int controlTop = area.top() + (area.height() - widgets::kControlGlyphHeight) / 2;
    // The pen serves both drawText() and the glyph runs.
    painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Parallel lists per font number: glyph indexes and the absolute positions of their cells.
    QList<QList<quint32>> indexes;
    QList<QList<QPointF>> positions;
    QList<qsizetype> controls;
    for (qsizetype i = from; i < to; ++i) {
        const QChar ch = m_text.at(i);
        // Control pictures never go through glyphOf(); they are only noted and drawn as images
        // after the runs.
        if (widgets::controlMnemonic(ch.unicode())) {
            controls.append(i);
            continue;
        }
        const Glyph glyph = glyphOf(ch);
        const int x = originX + static_cast<int>(i) * kCellWidth;
        if (glyph.font == kOwnText) {
            painter.drawText(x, baseline, QString(m_text.at(i)));
        } else if (glyph.font >= 0) {
            // The lists grow to the highest font number met; fonts that have no glyph in this
            // range leave empty lists, skipped below.
            if (glyph.font >= indexes.size()) {
                indexes.resize(glyph.font + 1);
                positions.resize(glyph.font + 1);
            }
            indexes[glyph.font].append(glyph.index);
            positions[glyph.font].append(QPointF(x, baseline));
        }
    }
    for (qsizetype f = 0; f < indexes.size(); ++f) {
        if (indexes[f].isEmpty())
            continue;
        QGlyphRun run;
        run.setRawFont(m_fonts[f]);
        run.setGlyphIndexes(indexes[f]);
        run.setPositions(positions[f]);
        // The positions are already in widget coordinates, so the run is drawn at the origin.
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    for (qsizetype i : controls)
        painter.drawImage(QPoint(originX + static_cast<int>(i) * kCellWidth, controlTop),
                          controlImage(m_text.at(i).unicode(), selected));
}

bool TraceRow::event(QEvent* event) {
    // Copy and Select All belong to the focused row even where a menu item has the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override delivers the key to keyPressEvent() instead of firing the
        // window's shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TraceRow::keyPressEvent(QKeyEvent* event) {
    const qsizetype end = m_text.size();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::SelectNextChar)) {
        // The selection keys go through select(), which clamps, so Shift+Left at 0 stays at 0.
        moveCursor(m_cursor + 1, true);
    } else if (event->matches(QKeySequence::SelectPreviousChar)) {
        moveCursor(m_cursor - 1, true);
    } else if (event->matches(QKeySequence::MoveToNextChar)) {
        // Like a line edit: the first press only collapses a selection onto its end. The rows
        // move by one slot.
        moveCursor(hasSelectedText() ? selectionStart() + selectionLength() : m_cursor + 1, false);
        emit moveRequested(display::RowMove::SlotForward);
    } else if (event->matches(QKeySequence::MoveToPreviousChar)) {
        moveCursor(hasSelectedText() ? selectionStart() : m_cursor - 1, false);
        emit moveRequested(display::RowMove::SlotBack);
    } else if (event->matches(QKeySequence::MoveToNextPage)) {
        // The page keys leave the cursor and selection alone; only the window moves the rows.
        emit moveRequested(display::RowMove::PageForward);
    } else if (event->matches(QKeySequence::MoveToPreviousPage)) {
        emit moveRequested(display::RowMove::PageBack);
    } else if (event->matches(QKeySequence::SelectStartOfLine) ||
               event->matches(QKeySequence::SelectStartOfDocument)) {
        moveCursor(0, true);
    } else if (event->matches(QKeySequence::SelectEndOfLine) ||
               event->matches(QKeySequence::SelectEndOfDocument)) {
        moveCursor(end, true);
    } else if (event->matches(QKeySequence::MoveToStartOfLine) ||
               event->matches(QKeySequence::MoveToStartOfDocument)) {
        moveCursor(0, false);
        emit moveRequested(display::RowMove::First);
    } else if (event->matches(QKeySequence::MoveToEndOfLine) ||
               event->matches(QKeySequence::MoveToEndOfDocument)) {
        moveCursor(end, false);
        emit moveRequested(display::RowMove::Last);
    } else {
        // Keys not handled here stay unaccepted and go to the base class.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TraceRow::wheelEvent(QWheelEvent* event) {
    // Both deltas go to the window as they came; accepting keeps the wheel from reaching a parent.
    emit wheelTurned(event->pixelDelta(), event->angleDelta());
    event->accept();
}

void TraceRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Shift extends from the anchor; otherwise the press collapses the selection at the nearest
    // boundary.
    moveCursor(positionAt(event->position().toPoint()),
               event->modifiers().testFlag(Qt::ShiftModifier));
}

void TraceRow::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The row does not scroll itself: a drag past its edge stops at the last cell in view.
    const QRect area = contentsArea();
    QPoint point = event->position().toPoint();
    // right() + 1 is the pixel past the area, so the boundary at the right edge can still be
    // reached.
    point.setX(std::clamp(point.x(), area.left(), area.right() + 1));
    moveCursor(positionAt(point), true);
}

void TraceRow::mouseReleaseEvent(QMouseEvent* event) {
    // Where the platform has a selection clipboard, a selection made with the mouse goes there.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only a left-button release with a selection fills the selection clipboard.
    if (event->button() == Qt::LeftButton && hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
    QWidget::mouseReleaseEvent(event);
}

void TraceRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_text.isEmpty()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The run of non-blank cells (or of blanks) under the pointer.
    const qsizetype x = event->position().toPoint().x() - contentsArea().left() + visibleOffset();
    // The clamp makes a click past the end take the last cell.
    const qsizetype cell = std::clamp<qsizetype>(x / kCellWidth, 0, m_text.size() - 1);
    const bool blank = isBlank(m_text.at(cell));
    qsizetype from = cell;
    qsizetype to = cell + 1;
    // Both ends grow while the neighbour matches the clicked cell's blankness. Example: "ab  cd"
    // clicked on cell 4 ('c') gives 4..6; clicked on cell 2 gives 2..4.
    while (from > 0 && isBlank(m_text.at(from - 1)) == blank)
        --from;
    while (to < m_text.size() && isBlank(m_text.at(to)) == blank)
        ++to;
    select(from, to);
}
