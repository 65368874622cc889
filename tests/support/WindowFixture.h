// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Window1.h"
#include "support/FakeSerialPort.h"
#include "support/Pty.h"
#include "support/RecordingDialogs.h"

#include <QPushButton>
#include <QTest>
#include <memory>
#include <type_traits>
#include <vector>

class QComboBox;

// A shown main window over a serial system and recording dialogs, with lookup of controls by
// name, choosing ports and picking rates: the one rig of the window tests, the pty and adapter
// tests, the benchmarks and the screenshot tool.
struct WindowFixture {
    // Over fake ports with these host names.
    explicit WindowFixture(QStringList hostPorts = {QStringLiteral("ttyFAKE0"),
                                                    QStringLiteral("ttyFAKE1")});
    // Over another serial system, which outlives the fixture.
    explicit WindowFixture(SerialSystem& system);

    // The window's object of this name. Without one the test fails (and the other tests still
    // run); the test gets a stand-in of the type, owned by the fixture, to go on with.
    template <typename T = QObject> T* find(const char* name) const {
        if (T* object = window->findChild<T*>(QString::fromLatin1(name)))
            return object;
        QTest::qFail(qPrintable(QStringLiteral("no %1 named %2")
                                    .arg(QLatin1String(T::staticMetaObject.className()),
                                         QLatin1String(name))),
                     __FILE__, __LINE__);
        return standIn<T>();
    }
    // The ports, when they are fakes.
    FakeSerialPort* port1() const { return find<FakeSerialPort>("Serial1"); }
    FakeSerialPort* port2() const { return find<FakeSerialPort>("Serial2"); }
    capture::CaptureState& state() const { return window->capture(); }
    // The bytes each channel of the capture holds, in slot order.
    QByteArray rxd() const;
    QByteArray txd() const;
    // Text of a trace row.
    QString row(const char* name) const;
    // Chooses the host ports at these positions of the J4 and J5 pop-ups (0 is "none"), which
    // opens them.
    void choosePorts(int port1 = 1, int port2 = 2) const;
    // Clicks a push button, check box or radio button by name.
    void click(const char* name) const;

    FakeSerialSystem serialSystem;
    RecordingDialogs dialogs;
    std::unique_ptr<Window1> window;

private:
    template <typename T> T* standIn() const {
        // The abstract types the tests look up get a concrete kind of themselves.
        using Made = std::conditional_t<
            std::is_same_v<T, SerialPort>, FakeSerialPort,
            std::conditional_t<std::is_same_v<T, QAbstractButton>, QPushButton, T>>;
        auto made = std::make_unique<Made>();
        T* object = made.get();
        m_standIns.push_back(std::move(made));
        return object;
    }
    mutable std::vector<std::unique_ptr<QObject>> m_standIns;
};

// What the combo box does when the user picks a row of its list.
void pick(QComboBox* box, const QString& text);

// Two pseudo-terminal pairs whose slaves are the host's ports.
struct PtyPorts {
    PtyPorts() { system.names = {pty1.slavePath(), pty2.slavePath()}; }
    Pty pty1;
    Pty pty2;
    PtySerialSystem system;
};

// The rig over two pty slaves through the real port, both chosen.
struct PtyWindow : PtyPorts, WindowFixture {
    PtyWindow() : WindowFixture(system) { choosePorts(); }
};
