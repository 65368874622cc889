// SPDX-License-Identifier: GPL-3.0-or-later
// A lower layer that includes a higher layer's header: the layer check must find it.
#pragma once
#include "app/Top.h"
#include "seams/Allowed.h"
