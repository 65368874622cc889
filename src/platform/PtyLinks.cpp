// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PtyLinks.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

// "ttyV2" before "ttyV10": runs of digits compare by value, everything else by character.
bool naturalLess(const QString& a, const QString& b) {
    // The two names are walked with separate positions because a run of digits can take a
    // different number of characters in each, as "007" against "7".
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i;
            qsizetype je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Leading zeros are stripped so that the longer remaining run is the larger number:
            // "010" against "9" gives "10" and "9", and length 2 beats 1, so 9 sorts first; runs
            // of equal length then compare by character, which for digits is by value.
            const QString da = a.mid(i, ie - i).remove(QRegularExpression(QStringLiteral("^0+")));
            const QString db = b.mid(j, je - j).remove(QRegularExpression(QStringLiteral("^0+")));
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            // Runs of equal value, such as "007" and "7", count as equal, and the comparison goes
            // on after both.
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one name runs out first, the one with fewer characters left sorts first; equal names
    // give false either way.
    return a.size() - i < b.size() - j;
}

} // namespace

QStringList ptyLinks(const QString& folder, const QString& ptsFolder) {
    const QString ptsPrefix = QDir::cleanPath(ptsFolder) + u'/';
    QStringList links;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink())
            continue;
        // The prefix ends in '/', so a target like "/dev/ptsx" is not taken; the existence check
        // leaves out links whose pseudo-terminal has already gone.
        const QString target = QDir::cleanPath(entry.symLinkTarget());
        if (target.startsWith(ptsPrefix) && QFileInfo::exists(target))
            links << entry.absoluteFilePath();
    }
    std::sort(links.begin(), links.end(), naturalLess);
    return links;
}
