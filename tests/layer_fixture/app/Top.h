// SPDX-License-Identifier: GPL-3.0-or-later
// The top layer may include what it links.
#pragma once
#include "capture/Upward.h"
#include <QtWidgets/QWidget>
