// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QComboBox;
class QObject;

// QComboBox::activated also fires when text typed into an editable box matches a row and the
// user presses Return or leaves the box, and it fires after currentIndexChanged when a pick
// changes the row. These tell the user's own picks apart.

// Runs onPick (with context as receiver) when the user picks a row of the box's list: in the
// pop-up list, or with the keys or the wheel on the closed box. Typed text that happens to match
// a row is no pick, whether Return or leaving the box confirms it.
void connectListPick(QComboBox* box, QObject* context, std::function<void()> onPick);

// Runs onRepick when the user picks the row that is already selected, for which the box raises
// no change of its own.
void connectRepick(QComboBox* box, QObject* context, std::function<void()> onRepick);
