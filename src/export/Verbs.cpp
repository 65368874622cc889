// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Verbs.h"

#include "export/FrameExports.h"

#include <QStringList>

namespace exporter {

// Builds the table on the first call only, as a function-local static that C++ initialises once
// even under threads, so the pointers verbNamed returns stay valid until the program ends.
const std::vector<Verb>& verbs() {
    // A field that a row leaves out keeps Verb's default. So pcap, vcd, csv and summary read a
    // capture file, only pcap and frames are binary, only summary may leave out OUTPUT, and the
    // three rows that read a recording (capture, frames, exchanges) are the private ones. Each
    // writer is a lambda with no captures, which is what lets it convert to the plain function
    // pointer Verb::write.
    static const std::vector<Verb> table = {
        {.name = QStringLiteral("pcap"),
         .help = QStringLiteral(
             "pcap file, link type 250 (RTAC serial), for Wireshark and tshark.\n"
             "Port 1's bytes (RxD row) are received data, port 2's (TxD row)\n"
             "transmitted data; every packet carries the six control lines; a\n"
             "change of the lines is a STATUS_CHANGE packet; a packet ends at a gap\n"
             "marker, a turn of direction or a change of the lines.\n"
             "Decode Modbus RTU payloads with: tshark -d rtacser.data,mbrtu -r FILE"),
         .binary = true,
         .write = [](const Input& input, const Options& options,
                     const Sink& sink) { return writePcap(input.capture, options, sink); }},
        {.name = QStringLiteral("vcd"),
         .help = QStringLiteral("Value Change Dump for sigrok and PulseView: RXD and TXD as 8N1\n"
                                "UART lines (idle high), and the wires RTS CTS DTR DSR DCD RI\n"
                                "(1 while asserted). Decode with, for example:\n"
                                "sigrok-cli -i FILE -I vcd -P uart:rx=RXD:tx=TXD:baudrate=9600"),
         .write = [](const Input& input, const Options& options,
                     const Sink& sink) { return writeVcd(input.capture, options, sink); }},
        {.name = QStringLiteral("csv"),
         .help = QStringLiteral("One row per slot: slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,DCD,RI\n"
                                "(TxD is port 2's value, RxD port 1's; kind is byte, no byte or\n"
                                "gap marker; the lines 0 or 1), LF line ends."),
         .write = [](const Input& input, const Options&,
                     const Sink& sink) { return writeCsv(input.capture, sink); }},
        {.name = QStringLiteral("summary"),
         .help = QStringLiteral("Slots, bytes per direction, gap markers, line-change slots, and\n"
                                "the slots where each line changed. OUTPUT defaults to -."),
         .outputOptional = true,
         .write =
             [](const Input& input, const Options&, const Sink& sink) {
                 // The summary is built whole in memory and given to the sink as one piece; the
                 // sink's answer is the verb's result.
                 const QByteArray summary = toSummary(input.capture);
                 return sink(summary.constData(), summary.size());
             }},
        {.name = QStringLiteral("capture"),
         .help =
             QStringLiteral("A recording (pcap, link type 250, as quorvane-record and the pcap\n"
                            "verb write it) to a capture file the window loads, filed as the\n"
                            "window would have filed it: the bytes of both ports that came\n"
                            "within one 10 ms tick share slots (port 1's i-th byte and port 2's\n"
                            "i-th byte share the tick's i-th slot); a STATUS_CHANGE is a\n"
                            "line-change slot (the bytes before it come first); a gap marker\n"
                            "for each gap time with nothing filed; a framing or parity error is\n"
                            "the byte received, a break a 0 byte, on the port the record's\n"
                            "footer names (1 port 1, 2 port 2); overflow and lost data add\n"
                            "nothing. The file's header: gap markers on, the gap time used, '-'\n"
                            "as gap text, high speed off. At most 100000 slots: a longer range\n"
                            "is refused (nothing written), with the time to cut it at."),
         .reads = Reads::Recording,
         .privateOutput = true,
         .write =
             [](const Input& input, const Options&, const Sink& sink) {
                 // Nothing is converted here: under Reads::Recording the writer gets captureFile
                 // already holding a whole capture file, and it passes that on in one piece,
                 // ignoring the options.
                 return sink(input.captureFile.constData(), input.captureFile.size());
             }},
        {.name = QStringLiteral("frames"),
         .help =
             QStringLiteral("A recording rewritten one frame per record, so that a dissector fed\n"
                            "one record gets one whole message: each direction's bytes cut where\n"
                            "the line was silent (--frame-gap, or the protocol's own gap at\n"
                            "--baud), or by --protocol's rules; bytes that fit no frame are a\n"
                            "record of their own (footer 0xFFFF). Every byte, error and line\n"
                            "record of the recording is in the output, in order. With --baud and\n"
                            "--framing a frame's time is its first byte's start bit."),
         .reads = Reads::Records,
         .binary = true,
         .privateOutput = true,
         .write = [](const Input& input, const Options& options,
                     const Sink& sink) { return writeFrames(*input.records, options.line, sink); }},
        {.name = QStringLiteral("exchanges"),
         .help = QStringLiteral(
             "Modbus RTU requests and their responses, one CSV row per request:\n"
             "kind (exchange, no response, response only, noise, line error),\n"
             "request_time, response_time (UTC), port (the asking side, j4 or j5),\n"
             "unit, function, first, count (the register or coil range), exception,\n"
             "response_ms (from the end of the request's last character to the\n"
             "start bit of the response's first, at --baud and --framing),\n"
             "request_crc, response_crc, request_errors, response_errors (line\n"
             "errors inside the frame), request_bytes, response_bytes (hex).\n"
             "Needs --baud. --summary: per unit and function instead; --plot: an\n"
             "SVG of the response times over the recording."),
         .reads = Reads::Records,
         .privateOutput = true,
         .write =
             [](const Input& input, const Options& options, const Sink& sink) {
                 // input.records is used without a null check, so a Records verb relies on its
                 // caller having set it. The choice of table, summary or plot travels in
                 // options.line.output, together with the framing and rate that the response times
                 // need.
                 return writeExchanges(*input.records, options.line, sink);
             }},
    };
    return table;
}

// The pointer is into the table that verbs() keeps, so it may be kept and compared for as long as
// the program runs.
const Verb* verbNamed(const QString& name) {
    // A linear, case-sensitive search over seven rows: "pcap" is found, "PCAP" is not.
    for (const Verb& verb : verbs()) {
        if (verb.name == name)
            return &verb;
    }
    // An unknown name gives nullptr, which the caller has to check before calling through the
    // verb.
    return nullptr;
}

// Built anew on each call from the table, so it follows whatever rows verbs() holds, in their
// order.
QString verbNames() {
    QStringList names;
    for (const Verb& verb : verbs())
        names << verb.name;
    // The last name is taken off so that it is joined with " or " instead of a comma; the table is
    // never empty, so takeLast always has a name to take.
    const QString last = names.takeLast();
    // With the seven rows this gives "pcap, vcd, csv, summary, capture, frames or exchanges".
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace exporter
