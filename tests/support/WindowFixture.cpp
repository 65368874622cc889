#include "support/WindowFixture.h"

#include "display/TraceRow.h"

#include <QAbstractButton>
#include <QComboBox>

WindowFixture::WindowFixture(QStringList hostPorts) {
    serialSystem.names = std::move(hostPorts);
    window = std::make_unique<Window1>(serialSystem, dialogs);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not exposed");
}

QString WindowFixture::row(const char* name) const {
    return find<TraceRow>(name)->text();
}

void WindowFixture::choosePorts(int port1, int port2) const {
    find<QComboBox>("SerialPortPopup")->setCurrentIndex(port1);
    find<QComboBox>("SerialPortPopup2")->setCurrentIndex(port2);
}

void WindowFixture::click(const char* name) const {
    QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
}
