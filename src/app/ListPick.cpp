// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ListPick.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

// A flag that holds for the rest of the event being handled: it is cleared at the next pass of
// the event loop, before any later input can arrive.
class EventFlag : public QObject {
public:
    using QObject::QObject;
    void raise() {
        if (m_raised)
            return;
        m_raised = true;
        QMetaObject::invokeMethod(
            this, [this] { m_raised = false; }, Qt::QueuedConnection);
    }
    bool raised() const { return m_raised; }

private:
    bool m_raised = false;
};

// Raises its flag while an editable box handles a Return or the loss of the focus, the two
// ways typed text gets confirmed.
class TypedTextWatch final : public EventFlag {
public:
    using EventFlag::EventFlag;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut)
            raise();
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                raise();
        }
        return EventFlag::eventFilter(watched, event);
    }
};

} // namespace

void connectListPick(QComboBox* box, QObject* context, std::function<void()> onPick) {
    auto* typed = new TypedTextWatch(box);
    // The box takes the focus and the keys and hands them to its line edit itself.
    box->installEventFilter(typed);
    if (box->lineEdit())
        box->lineEdit()->installEventFilter(typed);
    QObject::connect(box, &QComboBox::activated, context, [typed, onPick = std::move(onPick)] {
        if (!typed->raised())
            onPick();
    });
}

void connectRepick(QComboBox* box, QObject* context, std::function<void()> onRepick) {
    auto* changed = new EventFlag(box);
    QObject::connect(box, &QComboBox::currentIndexChanged, changed, &EventFlag::raise);
    QObject::connect(box, &QComboBox::activated, context,
                     [changed, onRepick = std::move(onRepick)] {
                         if (!changed->raised())
                             onRepick();
                     });
}
