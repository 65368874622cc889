// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/Dialogs.h"

// The dialogs as Qt's message box and file dialogs, modal over the window.
class QtDialogs final : public Dialogs {
public:
    void message(QWidget* parent, const QString& text, const QString& detail = {}) override;
    std::optional<QString> saveLocation(QWidget* parent) override;
    std::optional<QString> openLocation(QWidget* parent, const QStringList& filters) override;
};
