// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

// The box has no icon and no title; the detail, empty by default, goes in the informative text
// under the main text, and exec() blocks until the user closes it.
void QtDialogs::message(QWidget* parent, const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
    box.setInformativeText(detail);
    box.exec();
}

std::optional<QString> QtDialogs::saveLocation(QWidget* parent) {
    // QFileDialog returns an empty path when the user cancels, which becomes nullopt here and in
    // openLocation.
    const QString path = QFileDialog::getSaveFileName(parent);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::openLocation(QWidget* parent, const QStringList& filters) {
    // Filters are joined with ";;", the separator QFileDialog expects between filter strings.
    const QString path =
        QFileDialog::getOpenFileName(parent, QString(), QString(), filters.join(";;"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
