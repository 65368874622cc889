// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "export/Formats.h"
#include "export/Timeline.h"
#include "stream/RecordingReader.h"

// The exports of a recording's records, read one at a time from the source: the recording
// rewritten one frame per record (frames), and the exchanges of Modbus RTU (exchanges).
namespace exporter {

// A recording of the source's records, one frame per data record (frames::Framer). False when
// the sink refused a piece or the source was refused (its refusal() says why).
bool writeFrames(stream::RecordSource& source, const LineOptions& line, const Sink& sink);

// The exchanges report of the source's records, framed as Modbus RTU: the table, the summary or
// the plot, as line.output says.
bool writeExchanges(stream::RecordSource& source, const LineOptions& line, const Sink& sink);

} // namespace exporter
