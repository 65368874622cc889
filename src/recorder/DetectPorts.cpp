// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/DetectPorts.h"

#include "recorder/PortListener.h"

#include <QStringList>
#include <cmath>
#include <mutex>
#include <thread>

namespace recorder {

namespace {

// Each job is written only by its own thread until the join below, then read by the calling
// thread; a port not requested keeps an empty name.
struct PortJob {
    QString label;
    QString name;
    detect::Detection detection;
};

// A listener that cannot begin ends the job as PortFailed with its reason. Otherwise detection
// runs, and a PortFailed verdict from it takes the listener's own message.
void listenOn(PortJob& job, const detect::DetectRequest& request,
              const std::function<void(const QString&)>& trace) {
    PortListener listener(job.name);
    QString reason;
    if (!listener.begin(&reason)) {
        job.detection.verdict = detect::Detection::Verdict::PortFailed;
        job.detection.portMessage = reason;
        return;
    }
    detect::DetectOptions options;
    options.extraRates = request.extraRates;
    // Seconds become whole nanoseconds, rounded: 2.5 s gives 2500000000.
    options.timeoutNanos = qint64(std::llround(request.timeoutSeconds * 1e9));
    if (request.verbose)
        options.trace = [&](const QString& line) {
            trace(job.label + QStringLiteral(": ") + line);
        };
    job.detection = detect::detect(listener, options);
    if (job.detection.verdict == detect::Detection::Verdict::PortFailed)
        job.detection.portMessage = listener.message();
    listener.end();
}

// What a recording should use: the setting found, or for a changed line what it runs now.
std::optional<detect::LineSetting> settingFor(const detect::Detection& d) {
    if (d.verdict == detect::Detection::Verdict::Found && d.found)
        return d.found->setting;
    if (d.verdict == detect::Detection::Verdict::Changed && d.late)
        return d.late->setting;
    return std::nullopt;
}

} // namespace

int detectPorts(const detect::DetectRequest& request,
                const std::function<void(const QString&)>& write) {
    // Both listener threads and the summary write through say(), so lines from the two ports never
    // interleave.
    std::mutex lock;
    auto say = [&](const QString& text) {
        const std::lock_guard guard(lock);
        write(text);
    };
    PortJob jobs[2];
    jobs[0].label = QStringLiteral("J4");
    jobs[1].label = QStringLiteral("J5");
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        const auto& name = i == 0 ? request.port1 : request.port2;
        if (!name)
            continue;
        jobs[i].name = *name;
        // The threads take jobs and request by reference, which holds because every thread is
        // joined before the function goes on.
        threads.emplace_back([&, i] { listenOn(jobs[i], request, say); });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Only requested ports count, so with neither port given this stays true and the status is
    // kExitOk.
    bool allFound = true;
    std::optional<detect::LineSetting> settings[2];
    for (int i = 0; i < 2; ++i) {
        if (jobs[i].name.isEmpty())
            continue;
        QStringList lines = detect::describe(jobs[i].detection).split(u'\n');
        say(QStringLiteral("%1 %2: %3").arg(jobs[i].label, jobs[i].name, lines.takeFirst()));
        for (const QString& line : lines)
            say(QStringLiteral("  ") + line);
        settings[i] = settingFor(jobs[i].detection);
        // A Changed verdict still gives the recording command a setting, but the exit status is
        // kExitFailed.
        allFound = allFound && jobs[i].detection.verdict == detect::Detection::Verdict::Found;
    }
    const QString command =
        detect::recordCommand(request.port1, settings[0], request.port2, settings[1]);
    if (!command.isEmpty())
        say(QStringLiteral("To record:\n  ") + command);
    return allFound ? recorder::kExitOk : recorder::kExitFailed;
}

} // namespace recorder
