// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual ports offered after the real ones: links to pseudo-terminal slaves only, in a
// stable natural order.
#include "platform/PtyLinks.h"
#include "support/Pty.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class PtyLinksTest : public QObject {
    Q_OBJECT
private slots:
    void listsLinksToLivePtySlavesInNaturalOrder() {
        const Pty pty;
        QVERIFY(pty.isValid());
        const QString& slave = pty.slavePath();

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"ttyV10", "ttyV2", "ttyV0"})
            QVERIFY(QFile::link(slave, dir.filePath(name)));
        // Not offered: a link to a pts slave that does not exist, a link elsewhere, a plain file.
        QVERIFY(QFile::link(QStringLiteral("/dev/pts/999999"), dir.filePath("ttyGone")));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath("ttyNull")));
        QFile plain(dir.filePath("ttyPlain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        const QStringList links = ptyLinks(dir.path());
        QCOMPARE(links, (QStringList{dir.filePath("ttyV0"), dir.filePath("ttyV2"),
                                     dir.filePath("ttyV10")}));
    }

    void emptyForAFolderWithoutLinks() {
        QTemporaryDir dir;
        QVERIFY(ptyLinks(dir.path()).isEmpty());
        QVERIFY(ptyLinks(dir.filePath("missing")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(PtyLinksTest)
#include "test_pty_links.moc"
