// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "detect/Detect.h"
#include "stream/MarkDecoder.h"

#include <QString>
#include <memory>

namespace platform {
class TapPort;
}

namespace recorder {

// The detector's listener on a real port: the recorder's TapPort (read only, raw, INPCK|PARMRK)
// opened once and set to each setting in turn, its marks decoded and told apart by the driver's
// counters.
//
// It leaves the port as it found it, as the TapPort does: the end puts back the settings the
// port had, clears the exclusive opening and drops what arrived meanwhile, so that a recording
// started right after opens the port at once and begins with fresh bytes. A port another
// program holds is refused at begin(), as a recording refuses it.
class PortListener final : public detect::Listener {
public:
    explicit PortListener(QString name);
    ~PortListener() override;
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    // Opens the port; false with a reason when it cannot be opened or another program holds it.
    bool begin(QString* reason);
    // Closes the port and restores it (also done by the destructor).
    void end();

    qint32 set(const detect::LineSetting& setting) override;
    bool listen(qint64 nanos, std::vector<detect::HeardChar>& out) override;
    qint64 now() const override;
    // A pseudo-terminal by its device number: Unix98 slaves (majors 136 to 143), the old BSD
    // pairs (2 and 3), /dev/ptmx (5, 2).
    bool pseudoTerminal() const override;

    // Why the last set() or listen() failed.
    const QString& message() const { return m_message; }

private:
    QString m_name;
    QString m_message;
    std::unique_ptr<platform::TapPort> m_port; // from begin() to end()
    bool m_tuned = false;                      // the last set() took
    stream::MarkDecoder m_decoder;
    stream::MarkClassifier m_classifier;
    bool m_counted = false;
};

} // namespace recorder
