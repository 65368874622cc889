// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MenuBar1.h"

#include "app/EditCommands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

// Becomes null by itself when the bar is deleted, which is what lets shared() build a new one.
QPointer<MenuBar1> MenuBar1::s_instance;

MenuBar1* MenuBar1::shared() {
    if (!s_instance)
        s_instance = new MenuBar1;
    return s_instance;
}

// Made without a parent; its owner is whoever takes it later. File is built before Edit because
// addMenu appends, and that gives the order of the titles.
MenuBar1::MenuBar1() : QMenuBar(nullptr) {
    setObjectName(QStringLiteral("MenuBar1"));
    // Without a native global menu bar the bar belongs to the window that holds it.
    setNativeMenuBar(true);
    buildFileMenu();
    buildEditMenu();
}

QMenu* MenuBar1::menuNamed(const QString& name) const {
    // Only menus parented directly to the bar are found; an unknown name gives null, which both
    // builders would dereference.
    return findChild<QMenu*>(name, Qt::FindDirectChildrenOnly);
}

QAction* MenuBar1::makeItem(const char* name, const QString& text, const QKeySequence& shortcut) {
    // The bar is the parent and so owns the item; adding it to a menu is left to the caller.
    auto* item = new QAction(text, this);
    item->setObjectName(QString::fromLatin1(name));
    item->setShortcut(shortcut);
    return item;
}

void MenuBar1::buildFileMenu() {
    auto* fileMenu = new QMenu(QStringLiteral("&File"), this);
    fileMenu->setObjectName(QStringLiteral("FileMenu"));
    addMenu(fileMenu);

    // "Cmd+Q": Qt's Ctrl is the Command key on macOS and Control elsewhere.
    QAction* quit =
        makeItem("FileQuit", QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // QuitRole lets Qt move the item into the application menu on macOS; on other platforms it
    // stays in File.
    quit->setMenuRole(QAction::QuitRole);
    // Closing the windows runs the main window's close handling; the last one closed ends the
    // event loop.
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);
    // Found by the object name set just above, so that name and this lookup must stay equal.
    menuNamed(QStringLiteral("FileMenu"))->addAction(quit);
}

void MenuBar1::buildEditMenu() {
    auto* editMenu = new QMenu(QStringLiteral("&Edit"), this);
    editMenu->setObjectName(QStringLiteral("EditMenu"));
    addMenu(editMenu);
    QMenu* menu = menuNamed(QStringLiteral("EditMenu"));

    auto separator = [&](const char* name) {
        QAction* line = menu->addSeparator();
        // Separators are named so that findChild can reach them like the items.
        line->setObjectName(QString::fromLatin1(name));
    };

    // Parented to the bar, so the command handler lives exactly as long as the menu it enables.
    auto* commands = new EditCommands(this);
    menu->addAction(
        commands->bind(EditCommands::Undo, makeItem("EditUndo", QStringLiteral("&Undo"),
                                                    QKeySequence(Qt::CTRL | Qt::Key_Z))));
    separator("UntitledMenu1");
    menu->addAction(
        commands->bind(EditCommands::Cut, makeItem("EditCut", QStringLiteral("Cu&t"),
                                                   QKeySequence(Qt::CTRL | Qt::Key_X))));
    menu->addAction(
        commands->bind(EditCommands::Copy, makeItem("EditCopy", QStringLiteral("&Copy"),
                                                    QKeySequence(Qt::CTRL | Qt::Key_C))));
    menu->addAction(
        commands->bind(EditCommands::Paste, makeItem("EditPaste", QStringLiteral("&Paste"),
                                                     QKeySequence(Qt::CTRL | Qt::Key_V))));
    // An empty key sequence: Clear has no shortcut.
    menu->addAction(
        commands->bind(EditCommands::Clear, makeItem("EditClear", QStringLiteral("Clear"), {})));
    separator("UntitledMenu0");
    menu->addAction(commands->bind(EditCommands::SelectAll,
                                   makeItem("EditSelectAll", QStringLiteral("Select &All"),
                                            QKeySequence(Qt::CTRL | Qt::Key_A))));
    // Re-reads every state just before the menu opens, which also catches changes that none of the
    // watched signals reports, such as a field made read-only.
    connect(menu, &QMenu::aboutToShow, commands, &EditCommands::refresh);
}
