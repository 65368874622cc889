// SPDX-License-Identifier: GPL-3.0-or-later
// A Qt Core layer that includes Qt Widgets by its module path: the layer check must find it.
#pragma once
#include <QtCore/QString>
#include <QtWidgets/QWidget>
