// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/DetectPorts.h"

#include "recorder/PortListener.h"

#include <QStringList>
#include <cmath>
#include <mutex>
#include <thread>

namespace recorder {

namespace {

struct PortJob {
    QString label;
    QString name;
    record::Detection detection;
};

void listenOn(PortJob& job, const record::DetectRequest& request,
              const std::function<void(const QString&)>& trace) {
    PortListener listener(job.name);
    QString reason;
    if (!listener.begin(&reason)) {
        job.detection.verdict = record::Detection::Verdict::PortFailed;
        job.detection.portMessage = reason;
        return;
    }
    record::DetectOptions options;
    options.extraRates = request.extraRates;
    options.timeoutNanos = qint64(std::llround(request.timeoutSeconds * 1e9));
    if (request.verbose)
        options.trace = [&](const QString& line) {
            trace(job.label + QStringLiteral(": ") + line);
        };
    job.detection = record::detect(listener, options);
    if (job.detection.verdict == record::Detection::Verdict::PortFailed)
        job.detection.portMessage = listener.message();
    listener.end();
}

// What a recording should use: the setting found, or for a changed line what it runs now.
std::optional<record::LineSetting> settingFor(const record::Detection& d) {
    if (d.verdict == record::Detection::Verdict::Found && d.found)
        return d.found->setting;
    if (d.verdict == record::Detection::Verdict::Changed && d.late)
        return d.late->setting;
    return std::nullopt;
}

} // namespace

int detectPorts(const record::DetectRequest& request,
                const std::function<void(const QString&)>& write) {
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
        threads.emplace_back([&, i] { listenOn(jobs[i], request, say); });
    }
    for (std::thread& thread : threads)
        thread.join();

    bool allFound = true;
    std::optional<record::LineSetting> settings[2];
    for (int i = 0; i < 2; ++i) {
        if (jobs[i].name.isEmpty())
            continue;
        QStringList lines = record::describe(jobs[i].detection).split(u'\n');
        say(QStringLiteral("%1 %2: %3").arg(jobs[i].label, jobs[i].name, lines.takeFirst()));
        for (const QString& line : lines)
            say(QStringLiteral("  ") + line);
        settings[i] = settingFor(jobs[i].detection);
        allFound = allFound && jobs[i].detection.verdict == record::Detection::Verdict::Found;
    }
    const QString command =
        record::recordCommand(request.port1, settings[0], request.port2, settings[1]);
    if (!command.isEmpty())
        say(QStringLiteral("To record:\n  ") + command);
    return allFound ? record::kExitOk : record::kExitFailed;
}

} // namespace recorder
