// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/WindowFixture.h"

#include "support/Values.h"
#include "widgets/TraceRow.h"

#include <QAbstractButton>
#include <QComboBox>

namespace {

// A window that never shows only warns; the test goes on.
void show(Window1& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qWarning("window not exposed");
}

} // namespace

// The names are set before the window is built, so it finds these ports from the start.
WindowFixture::WindowFixture(QStringList hostPorts) {
    serialSystem.names = std::move(hostPorts);
    window = std::make_unique<Window1>(serialSystem, dialogs);
    show(*window);
}

// The fixture's own serialSystem is left empty and unused here.
WindowFixture::WindowFixture(SerialSystem& system) {
    window = std::make_unique<Window1>(system, dialogs);
    show(*window);
}

// Taken from slots 1 through BufIndex, only the values that are bytes.
QByteArray WindowFixture::rxd() const {
    return channel(state().rxdBuf, state().BufIndex);
}

QByteArray WindowFixture::txd() const {
    return channel(state().txdBuf, state().BufIndex);
}

QString WindowFixture::row(const char* name) const {
    return find<TraceRow>(name)->text();
}

// Positions in the pop-up lists, where 0 is "none".
void WindowFixture::choosePorts(int port1, int port2) const {
    find<QComboBox>("SerialPortPopup")->setCurrentIndex(port1);
    find<QComboBox>("SerialPortPopup2")->setCurrentIndex(port2);
}

void WindowFixture::click(const char* name) const {
    QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
}

// setCurrentIndex alone does not emit activated, the signal for a user's pick, so it is emitted
// here. When the text is missing, QVERIFY2 fails the test and returns, leaving the box unchanged.
void pick(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->activated(index);
}
