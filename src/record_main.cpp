// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-record: records a tap's two ports as pcap, also as a Wireshark extcap.
#include "detect/DetectArguments.h"
#include "platform/QtSerialPort.h"
#include "platform/TapPort.h"
#include "recorder/DetectPorts.h"
#include "recorder/Session.h"
#include "recordercore/Arguments.h"
#include "seams/FileSizeSignal.h"
#include "seams/OutputFile.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

recorder::Session* g_session = nullptr;

void onStopSignal(int) {
    if (g_session)
        g_session->stop();
}

// Detection has no way to stop half way: a stop signal gives the ports back as they were found
// and ends the program with the shell's status for that signal.
void onDetectionSignal(int signal) {
    platform::TapPort::giveBackAllForSignal();
    ::_exit(128 + signal);
}

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int usageError(const recorder::UsageError& error) {
    print(
        stderr,
        QStringLiteral("quorvane-record: %1\nTry 'quorvane-record --help'.\n").arg(error.message));
    return recorder::kExitUsage;
}

void onSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// quorvane-record --detect ...
int detectPorts(const QStringList& arguments) {
    const detect::ParsedDetect detect = detect::parseDetectArguments(arguments);
    if (const auto* error = std::get_if<recorder::UsageError>(&detect))
        return usageError(*error);
    if (std::holds_alternative<recorder::ShowHelp>(detect)) {
        print(stdout, recorder::helpText());
        return recorder::kExitOk;
    }
    onSignals(onDetectionSignal);
    return recorder::detectPorts(std::get<detect::DetectRequest>(detect),
                                 [](const QString& line) { print(stdout, line + u'\n'); });
}

// The answers that record nothing: --help, --version and Wireshark's questions.
int answer(const recorder::ParsedArguments& parsed) {
    if (std::holds_alternative<recorder::ShowHelp>(parsed)) {
        print(stdout, recorder::helpText());
    } else if (std::holds_alternative<recorder::ShowVersion>(parsed)) {
        print(stdout, QStringLiteral("quorvane-record " QUORVANE_VERSION "\n"));
    } else {
        switch (std::get<recorder::ExtcapQuery>(parsed).what) {
        case recorder::ExtcapQuery::What::Interfaces:
            print(stdout, recorder::extcapInterfaces(QStringLiteral(QUORVANE_VERSION)));
            break;
        case recorder::ExtcapQuery::What::Dlts:
            print(stdout, recorder::extcapDlts());
            break;
        case recorder::ExtcapQuery::What::Config:
            // The ports as the window lists them.
            print(stdout, recorder::extcapConfig(QtSerialSystem().portNames()));
            break;
        }
    }
    return recorder::kExitOk;
}

int record(const recorder::RecordRequest& request) {
    recorder::Session session(request);
    session.setStatusLine(!request.quiet);
    // The stop signals are handled before the ports and the output open: waiting for a FIFO's
    // reader ends on them too.
    g_session = &session;
    onSignals(onStopSignal);
    if (!session.open()) {
        print(stderr, QStringLiteral("quorvane-record: %1\n").arg(session.message()));
        g_session = nullptr;
        return session.stopped() ? recorder::kExitOk : recorder::kExitFailed;
    }
    const int status = session.run();
    g_session = nullptr;
    return status;
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): std::get only after the others returned
int main(int argc, char** argv) {
    // Before anything is opened: a closed standard output must not lend its number to a port,
    // an eventfd or a file, which would then receive the recording.
    platform::holdClosedStandardStreams();
    platform::ignoreFileSizeSignal();
    // A stream whose reader went away fails the write with EPIPE, which ends the recording
    // cleanly; the signal would end the process before it could.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    if (detect::asksForDetection(arguments))
        return detectPorts(arguments);
    const recorder::ParsedArguments parsed = recorder::parseArguments(arguments);
    if (const auto* error = std::get_if<recorder::UsageError>(&parsed))
        return usageError(*error);
    if (const auto* request = std::get_if<recorder::RecordRequest>(&parsed))
        return record(*request);
    return answer(parsed);
}
