// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EditCommands.h"

#include "widgets/TraceRow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>

namespace {

// The editable line behind a focused widget, if it has one.
QLineEdit* lineEditOf(QWidget* widget) {
    // A null widget fails both casts and gives null. For a combo box, lineEdit() is null unless
    // the box is editable, so a non-editable box is treated like a widget with no text.
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit;
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->lineEdit();
    return nullptr;
}

// Only text counts, so a clipboard without text, or no clipboard at all, leaves Paste disabled.
bool clipboardHasText() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && !clipboard->text().isEmpty();
}

} // namespace

// Focus moves anywhere in the application and clipboard changes both end in refresh, so Paste
// follows the clipboard even while the focus stays put.
EditCommands::EditCommands(QObject* parent) : QObject(parent) {
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { focusChanged(now); });
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &EditCommands::refresh);
}

QAction* EditCommands::bind(Command command, QAction* action) {
    m_actions[command] = action;
    connect(action, &QAction::triggered, this, [this, command] { run(command); });
    // Re-reads the current focus so a newly bound action starts with the right enabled state
    // instead of waiting for the next focus change.
    focusChanged(QApplication::focusWidget());
    return action;
}

void EditCommands::focusChanged(QWidget* now) {
    // Without dropping the old target's connections, every focus change would add another pair to
    // fields that had the focus before.
    for (const auto& connection : m_targetConnections)
        disconnect(connection);
    m_targetConnections.clear();
    // m_target is a QPointer: if the focused widget is deleted it reads as null, and refresh then
    // disables every command.
    m_target = now;
    if (QLineEdit* edit = lineEditOf(now)) {
        m_targetConnections << connect(edit, &QLineEdit::selectionChanged, this,
                                       &EditCommands::refresh)
                            << connect(edit, &QLineEdit::textChanged, this, &EditCommands::refresh);
    } else if (auto* row = qobject_cast<TraceRow*>(now)) {
        // A trace row is read-only, so only its selection and text can change what applies.
        m_targetConnections << connect(row, &TraceRow::selectionChanged, this,
                                       &EditCommands::refresh)
                            << connect(row, &TraceRow::textChanged, this, &EditCommands::refresh);
    }
    refresh();
}

void EditCommands::refresh() {
    // Every command starts disabled; a target that is neither a line edit nor a trace row, or no
    // target at all, leaves them all off.
    std::array<bool, CommandCount> enabled{};
    if (QLineEdit* edit = lineEditOf(m_target)) {
        const bool writable = !edit->isReadOnly();
        const bool selected = edit->hasSelectedText();
        // In any echo mode other than Normal the text is hidden, so Cut and Copy stay off and the
        // hidden text cannot reach the clipboard.
        const bool revealable = edit->echoMode() == QLineEdit::Normal;
        enabled[Undo] = writable && edit->isUndoAvailable();
        enabled[Cut] = writable && selected && revealable;
        enabled[Copy] = selected && revealable;
        enabled[Paste] = writable && clipboardHasText();
        enabled[Clear] = writable && selected;
        // Select All needs only some text and applies to read-only fields as well.
        enabled[SelectAll] = !edit->text().isEmpty();
    } else if (auto* row = qobject_cast<TraceRow*>(m_target)) {
        enabled[Copy] = row->hasSelectedText();
        enabled[SelectAll] = !row->text().isEmpty();
    }
    for (int c = 0; c < CommandCount; ++c) {
        // Commands never bound, and actions deleted elsewhere (the QPointer reads null), are
        // skipped.
        if (m_actions[c])
            m_actions[c]->setEnabled(enabled[c]);
    }
}

// For a trace row only Copy and Select All act, the same two that refresh can enable there. The
// refresh afterwards is needed because a command such as Cut or Select All changes the selection.
void EditCommands::run(Command command) {
    if (QLineEdit* edit = lineEditOf(m_target)) {
        switch (command) {
        case Undo:
            edit->undo();
            break;
        case Cut:
            edit->cut();
            break;
        case Copy:
            edit->copy();
            break;
        case Paste:
            edit->paste();
            break;
        case Clear:
            edit->del();
            break;
        case SelectAll:
            edit->selectAll();
            break;
        // Not a command; listed so that the switch names every enumerator.
        case CommandCount:
            break;
        }
    } else if (auto* row = qobject_cast<TraceRow*>(m_target)) {
        if (command == Copy)
            row->copy();
        else if (command == SelectAll)
            row->selectAll();
    }
    refresh();
}
