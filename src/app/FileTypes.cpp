// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FileTypes.h"

QStringList FileType::extensionList() const {
    // SkipEmptyParts means a trailing or doubled ";" yields no empty extension.
    return extensions.split(u';', Qt::SkipEmptyParts);
}

// The name "text/plain" with ".c;.h" gives "text/plain (*.c *.h)": each extension keeps its
// leading dot after the "*".
QString FileType::dialogFilter() const {
    QStringList globs;
    for (const QString& extension : extensionList())
        globs << u'*' + extension;
    return name + QStringLiteral(" (") + globs.join(u' ') + u')';
}

namespace FileTypes {
const FileType& pTextPlain() {
    // Built once on the first call; the returned reference stays valid for the rest of the run.
    static const FileType type{
        QStringLiteral("text/plain"),
        QStringLiteral(".asc;.ascii;.bas;.c;.class;.cp;.cpp;.h;.hp;.hpp;.i3;.java;.m2;.m3;.mak;"
                       ".text;.txt"),
        QStringLiteral("TEXT"), QStringLiteral("????")};
    return type;
}
} // namespace FileTypes
