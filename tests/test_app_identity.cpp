// SPDX-License-Identifier: GPL-3.0-or-later
// The name the desktop knows the application by, and the icon its window and the task bar show.
#include "app/App.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTest>

namespace {

// The value of KEY in the "[Desktop Entry]" group of a desktop file, empty when it has none.
QString desktopEntryValue(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

class AppIdentityTest : public QObject {
    Q_OBJECT
private slots:
    // Wayland compositors and task bars match a window to its desktop entry by this name, and
    // software centres match the entry to the AppStream data by the same name.
    void desktopEntryAndAppStreamDataCarryTheApplicationsName() {
        const QString id = QGuiApplication::desktopFileName();
        QVERIFY(!id.isEmpty());
        const QString entry = QFINDTESTDATA(QStringLiteral("../packaging/%1.desktop").arg(id));
        QVERIFY2(!entry.isEmpty(), qPrintable(id + QStringLiteral(".desktop is not shipped")));
        QCOMPARE(desktopEntryValue(entry, QStringLiteral("Icon")), id);
        QVERIFY(!QFINDTESTDATA(QStringLiteral("../packaging/%1.svg").arg(id)).isEmpty());

        QFile metainfo(QFINDTESTDATA(QStringLiteral("../packaging/%1.metainfo.xml").arg(id)));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(metainfo.readAll());
        QVERIFY(xml.contains(QStringLiteral("<id>%1</id>").arg(id)));
        QVERIFY(xml.contains(
            QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(id)));
    }

    void windowIconIsDrawnAtTaskBarSizes_data() {
        QTest::addColumn<int>("size");
        for (int size : {16, 32, 48, 64, 128})
            QTest::addRow("%d", size) << size;
    }

    // The icon is an SVG: without Qt's SVG plugin it would be an empty icon, and the window
    // manager would show a generic one.
    void windowIconIsDrawnAtTaskBarSizes() {
        QFETCH(int, size);
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // The framed screen covers most of the picture; an icon that failed to draw is empty.
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                opaque += image.pixelColor(x, y).alpha() > 128;
        QVERIFY2(opaque > size * size / 2, qPrintable(QString::number(opaque)));
    }
};

int main(int argc, char** argv) {
    App app(argc, argv);
    AppIdentityTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_identity.moc"
