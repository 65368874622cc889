// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "export/Formats.h"
#include "export/Timeline.h"
#include "files/CaptureFile.h"
#include "stream/RecordingReader.h"

#include <QByteArray>
#include <QString>
#include <vector>

// The verbs of quorvane-export, one row each: its name, what --help says of it, what it reads
// and the writer that makes its output. A new verb is a row here and its writer's file.
namespace exporter {

// What a verb reads: a capture file saved by the window, or a recording (pcap, link type 250)
// converted to a capture file, or a recording's records as they are read.
enum class Reads { Capture, Recording, Records };

// What a verb's writer is given: the capture read, the capture file made from a recording, or
// the recording's records, to be taken one at a time.
struct Input {
    files::CaptureFileContent capture{};     // Reads::Capture
    QByteArray captureFile{};                // Reads::Recording
    stream::RecordSource* records = nullptr; // Reads::Records
};

struct Verb {
    QString name{};
    QString help{}; // its lines in --help, joined by '\n'
    Reads reads = Reads::Capture;
    bool binary = false;         // no text: never written to a terminal
    bool outputOptional = false; // OUTPUT may be left out: standard output then
    // What comes out of a recording is owner-only (0600), as the recorder makes its files.
    bool privateOutput = false;
    // Writes the export in pieces to the sink; false when the sink refused one.
    bool (*write)(const Input& input, const Options& options, const Sink& sink) = nullptr;
};

// Every verb, in the order --help lists them.
const std::vector<Verb>& verbs();
// The verb of that name, or nullptr.
const Verb* verbNamed(const QString& name);
// The verbs' names for a message: "pcap, vcd, csv, summary or capture".
QString verbNames();

} // namespace exporter
