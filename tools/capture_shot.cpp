// SPDX-License-Identifier: GPL-3.0-or-later
// Loads a capture file into the main window the way a user would (the README's ports chosen,
// "Load", then the display format) and writes a PNG of the window. Optionally the rows are moved
// so that a given slot is the first in view (with the Right key of a focused row), and the
// pointer rests on a slot of the RxD row, so the picture shows that slot's tooltip.
//   quorvane_capture_shot CAPTURE_FILE ascii|hex OUT.png [FIRST_SLOT [TOOLTIP_SLOT]]
#include "app/Window1.h"
#include "support/WindowFixture.h"
#include "widgets/TraceRow.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QTest>
#include <cstdio>

namespace {

// The window's picture, with the tooltip that is showing (a window of its own) drawn over it.
QImage windowWithToolTip(QWidget& window) {
    QImage shot = window.grab().toImage();
    QWidget* tip = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = widget;
    }
    if (!tip)
        return shot;
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const QRect tipRect(tip->mapToGlobal(QPoint(0, 0)) - origin, tip->size());
    const QRect canvas = QRect(QPoint(0, 0), shot.size()).united(tipRect);
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawImage(-canvas.topLeft(), shot);
    painter.drawPixmap(tipRect.topLeft() - canvas.topLeft(), tip->grab());
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4 || argc > 6 || (qstrcmp(argv[2], "ascii") != 0 && qstrcmp(argv[2], "hex") != 0)) {
        std::fprintf(stderr, "usage: quorvane_capture_shot CAPTURE_FILE ascii|hex OUT.png "
                             "[FIRST_SLOT [TOOLTIP_SLOT]]\n");
        return 2;
    }
    const bool ascii = qstrcmp(argv[2], "ascii") == 0;
    bool firstOk = true;
    bool toolTipOk = true;
    const int firstSlot = argc > 4 ? std::max(1, QByteArray(argv[4]).toInt(&firstOk)) : 1;
    const int toolTipSlot = argc > 5 ? QByteArray(argv[5]).toInt(&toolTipOk) : 0;
    if (!firstOk || !toolTipOk) {
        std::fprintf(stderr, "capture_shot: FIRST_SLOT and TOOLTIP_SLOT are numbers\n");
        return 2;
    }
    // The names the README tells the user to choose for the demo's virtual ports.
    WindowFixture f({QStringLiteral("/dev/ttyV1"), QStringLiteral("/dev/ttyV3")});
    Window1& window = *f.window;
    RecordingDialogs& dialogs = f.dialogs;
    dialogs.openReplies.push_back(QString::fromLocal8Bit(argv[1]));
    f.choosePorts();
    f.click("LoadPB");
    if (!dialogs.messages.isEmpty()) {
        std::fprintf(stderr, "capture_shot: %s\n", qPrintable(dialogs.messages.join(u'\n')));
        return 1;
    }
    f.click(ascii ? "ASCIIRB" : "HexRB");
    // The load and the format switch each ask for one redraw, half a second later.
    QTest::qWait(800);

    auto* rxd = f.find<TraceRow>("rxd");
    for (int slot = 1; slot < firstSlot; ++slot)
        QTest::keyClick(rxd, Qt::Key_Right);
    if (toolTipSlot > 0) {
        const int cellsPerSlot = ascii ? 1 : 3;
        const QPoint at = rxd->cellRect(qsizetype(toolTipSlot - 1) * cellsPerSlot).center();
        QHelpEvent help(QEvent::ToolTip, at, rxd->mapToGlobal(at));
        QApplication::sendEvent(rxd, &help);
        QTest::qWait(300); // the tooltip fades in
    }
    if (!windowWithToolTip(window).save(QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "capture_shot: could not write %s\n", argv[3]);
        return 1;
    }
    std::printf("capture_shot: wrote %s\n", argv[3]);
    return 0;
}
