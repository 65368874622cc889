// SPDX-License-Identifier: GPL-3.0-or-later
// Window construction: the window settings, the 60 objects in their fixed order with their start
// values, the wiring, the anchoring, and what happens when the window opens and closes.
#include "app/Window1.h"

#include "app/ListPick.h"
#include "app/MenuBar1.h"
#include "capture/Rows.h"
#include "seams/Dialogs.h"
#include "seams/SerialPort.h"
#include "widgets/TraceRow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <map>

namespace {

// The rate a port object holds until the user picks or types one: the rate the boxes show.
constexpr qint32 kInitialBaudRate = 110;

// The rates the Baud pop-ups offer. 56800 and 113600 are in the list as the design has them,
// beside 57600 and 115200; a port runs them as custom rates.
const QStringList& baudRates() {
    static const QStringList rates{
        "110",   "150",   "200",   "300",    "450",    "600",    "1200",   "1800",  "2400",
        "3030",  "3600",  "4800",  "7200",   "9600",   "10417",  "14400",  "19200", "31250",
        "38400", "56800", "57600", "113600", "115200", "230400", "460800", "921600"};
    return rates;
}

QFont smallFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPixelSize(10);
    return font;
}

} // namespace

Window1::Window1(SerialSystem& serialSystem, Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), m_serialSystem(serialSystem), m_dialogs(dialogs) {
    Layout();
    CreateControls();
    ConnectHandlers();
}

Window1::~Window1() {
    // The controls and ports are destroyed after this object's own members, by QWidget's
    // destructor; none of their signals may reach a handler of the window by then.
    for (QObject* object : findChildren<QObject*>())
        object->disconnect(this);
    Serial1->close();
    Serial2->close();
}

void Window1::Layout() {
    setMenuBar(MenuBar1::shared());
    setObjectName(QStringLiteral("Window1"));
    setWindowTitle(QStringLiteral("Quorvane"));
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("Window1Content"));
    m_content->setMinimumSize(kMinWidth, kMinHeight);
    m_content->setMaximumSize(kMaxWidth, kMaxHeight);
    setCentralWidget(m_content);
    m_content->installEventFilter(this);
    // The limits belong to the window itself, menu bar included, so that the window manager
    // gets them; they follow the menu bar whenever its height changes.
    menuWidget()->installEventFilter(this);
    updateSizeLimits();
    resize(kWidth, kHeight + menuBarHeight());
    m_content->resize(kWidth, kHeight);
}

int Window1::menuBarHeight() const {
    // The room the layout gives the bar at the window's width (a bar can wrap onto more lines);
    // a hidden or native bar takes none.
    const QWidget* bar = menuWidget();
    if (!bar || bar->isHidden())
        return 0;
    const int height = bar->heightForWidth(std::max(width(), bar->minimumWidth()));
    return height >= 0 ? height : bar->sizeHint().height();
}

void Window1::updateSizeLimits() {
    const int bar = menuBarHeight();
    setMinimumSize(kMinWidth, kMinHeight + bar);
    setMaximumSize(kMaxWidth, kMaxHeight + bar);
}

void Window1::CreateControls() {
    // Tab index of each focusable control; the chain is built once all exist.
    std::map<int, QWidget*> tabOrder;
    auto place = [&](QWidget* widget, const char* name, QRect geometry, int tab) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(geometry);
        tabOrder[tab] = widget;
    };
    auto anchor = [&](QWidget* widget, bool stretch) {
        m_anchors.push_back({widget, widget->geometry(), stretch});
    };
    // Row n of capture::kRows lies 21 pixels below row n - 1; its labels are a pixel lower.
    auto traceRow = [&](int row, int tab) {
        auto* widget = new TraceRow(m_content);
        place(widget, capture::kRows[size_t(row)].name, {112, 73 + 21 * row, 805, 20}, tab);
        anchor(widget, true);
        return widget;
    };
    auto label = [&](const char* name, QRect geometry, const char* text, Qt::Alignment align,
                     int tab) {
        auto* widget = new QLabel(m_content);
        place(widget, name, geometry, tab);
        widget->setTextFormat(Qt::PlainText);
        widget->setText(QString::fromUtf8(text));
        widget->setAlignment(align | Qt::AlignVCenter);
        return widget;
    };
    // The names left and right of row n of capture::kRows, a pixel below the row.
    auto leftName = [&](const char* name, int row, int tab) {
        return label(name, {63, 74 + 21 * row, 37, 20}, capture::kRows[size_t(row)].label,
                     Qt::AlignRight, tab);
    };
    auto pinNumber = [&](const char* name, int top, const char* text, int tab) {
        return label(name, {26, top, 37, 20}, text, Qt::AlignRight, tab);
    };
    auto rightName = [&](const char* name, int row, int tab) {
        QLabel* widget = label(name, {918, 74 + 21 * row, 35, 20},
                               capture::kRows[size_t(row)].label, Qt::AlignLeft, tab);
        anchor(widget, false);
        return widget;
    };
    auto button = [&](const char* name, QRect geometry, const char* text, int tab) {
        auto* widget = new QPushButton(QString::fromLatin1(text), m_content);
        place(widget, name, geometry, tab);
        widget->setAutoDefault(false);
        return widget;
    };
    auto popup = [&](const char* name, QRect geometry, int tab) {
        auto* widget = new QComboBox(m_content);
        place(widget, name, geometry, tab);
        return widget;
    };
    auto baudBox = [&](const char* name, int left, int tab) {
        auto* widget = new QComboBox(m_content);
        place(widget, name, {left, 18, 80, 19}, tab);
        widget->setEditable(true);
        widget->setCompleter(nullptr);
        widget->setInsertPolicy(QComboBox::NoInsert);
        widget->addItems(baudRates());
        widget->setCurrentIndex(0);
        return widget;
    };
    auto timer = [&](const char* name, int period) {
        auto* widget = new QTimer(m_content);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setInterval(period);
        return widget;
    };
    auto serialPort = [&](const char* name) {
        SerialPort* port = m_serialSystem.createPort(m_content);
        port->setObjectName(QString::fromLatin1(name));
        port->setBaudRate(kInitialBaudRate);
        // Nothing reads the port before the first Acquire.
        port->setKeepInput(false);
        return port;
    };
    auto checkBox = [&](const char* name, QRect geometry, const char* text, int tab) {
        auto* widget = new QCheckBox(QString::fromLatin1(text), m_content);
        place(widget, name, geometry, tab);
        return widget;
    };
    auto textField = [&](const char* name, QRect geometry, const char* text, int tab) {
        auto* widget = new QLineEdit(m_content);
        place(widget, name, geometry, tab);
        // A line edit keeps 32767 characters by default and would cut a longer loaded gap text,
        // so that the next save wrote another header than the one loaded.
        widget->setMaxLength(std::numeric_limits<int>::max());
        widget->setText(QString::fromLatin1(text));
        return widget;
    };

    rxd = traceRow(0, 0);
    ScrollBar1 = new QScrollBar(Qt::Horizontal, m_content);
    place(ScrollBar1, "ScrollBar1", {138, 247, 779, 16}, 1);
    // 0..100 at creation; the window widens it to 1000 when it opens (Event_Open), as the
    // design has it.
    ScrollBar1->setRange(0, 100);
    ScrollBar1->setValue(0);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(20);
    ScrollBar1->setTracking(false);
    ScrollBar1->setFocusPolicy(Qt::StrongFocus);
    anchor(ScrollBar1, true);
    ScrollBar1->installEventFilter(this);
    txd = traceRow(1, 2);
    rts = traceRow(2, 3);
    cts = traceRow(3, 4);
    dtr = traceRow(4, 5);
    dsr = traceRow(5, 6);
    dcd = traceRow(6, 7);
    ri = traceRow(7, 8);
    StaticText1 = leftName("StaticText1", 0, 9);
    StaticText2 = leftName("StaticText2", 1, 10);
    StaticText3 = leftName("StaticText3", 2, 11);
    StaticText4 = leftName("StaticText4", 3, 12);
    StaticText5 = leftName("StaticText5", 4, 13);
    StaticText6 = leftName("StaticText6", 5, 14);
    StaticText7 = leftName("StaticText7", 6, 15);
    StaticText8 = leftName("StaticText8", 7, 16);
    StaticText9 = pinNumber("StaticText9", 74, "Pin 2", 17);
    StaticText10 = pinNumber("StaticText10", 95, "Pin 3", 18);
    StaticText11 = pinNumber("StaticText11", 116, "Pin 7", 19);
    StaticText12 = pinNumber("StaticText12", 137, "Pin 8", 20);
    StaticText13 = pinNumber("StaticText13", 158, "Pin 4", 21);
    StaticText14 = pinNumber("StaticText14", 179, "Pin 6", 22);
    StaticText15 = pinNumber("StaticText15", 200, "Pin 1", 23);
    StaticText16 = pinNumber("StaticText16", 221, "Pin 9", 24);
    AcquirePB = button("AcquirePB", {148, 278, 80, 20}, "Acquire", 25);
    SerialPortPopup = popup("SerialPortPopup", {163, 18, 204, 17}, 26);
    Serial1 = serialPort("Serial1");
    // Port 1 supplies the link's CTS, DSR, DCD and RI; port 2 only its DCD and DSR.
    Serial1->setWatchedLines(SerialPort::kAllLines);
    Serial2 = serialPort("Serial2");
    Serial2->setWatchedLines(SerialPort::kDcd | SerialPort::kDsr);
    SerialPortPopup2 = popup("SerialPortPopup2", {508, 18, 204, 17}, 29);
    Timer1 = timer("Timer1", 10);
    // The sampler's 10 ms period matters more than the timer's cost.
    Timer1->setTimerType(Qt::PreciseTimer);
    Baud1 = baudBox("Baud1", 388, 31);
    Baud2 = baudBox("Baud2", 730, 32);
    PopupMenu1 = popup("PopupMenu1", {20, 41, 116, 20}, 33);
    PopupMenu1->addItems(
        {QStringLiteral("9-pin DTE"), QStringLiteral("9-pin DCE"), QStringLiteral("Mini-8")});
    PopupMenu1->setCurrentIndex(0);
    DisplayTimer = timer("DisplayTimer", 500);
    ASCIIRB = new QRadioButton(QStringLiteral("ASCII"), m_content);
    place(ASCIIRB, "ASCIIRB", {257, 310, 59, 20}, 35);
    ASCIIRB->setChecked(false);
    HexRB = new QRadioButton(QStringLiteral("Hex"), m_content);
    place(HexRB, "HexRB", {328, 310, 50, 20}, 36);
    HexRB->setChecked(true);
    GroupBox1 = new QGroupBox(QStringLiteral("Display Format"), m_content);
    place(GroupBox1, "GroupBox1", {250, 275, 193, 64}, 37);
    // The radio buttons lie in the group box's frame but are the window's own; the box is made
    // after them, so it lets their clicks through instead of covering them.
    GroupBox1->setAttribute(Qt::WA_TransparentForMouseEvents);
    GroupBox1->setFocusPolicy(Qt::NoFocus);
    ShowTimeGapsCB = checkBox("ShowTimeGapsCB", {490, 276, 160, 20}, "Show Time Gaps with", 38);
    TimeGapCharEF = textField("TimeGapCharEF", {656, 275, 28, 22}, "- ", 39);
    STest1 = button("STest1", {250, 45, 68, 16}, "TEST", 40);
    STest1->setFont(smallFont(STest1));
    STest2 = button("STest2", {610, 45, 68, 16}, "TEST", 41);
    STest2->setFont(smallFont(STest2));
    StaticText17 = label("StaticText17", {219, -2, 19, 20}, "J4", Qt::AlignLeft, 42);
    StaticText17->setFont(smallFont(StaticText17));
    StaticText18 = label("StaticText18", {579, -2, 19, 20}, "J5", Qt::AlignLeft, 43);
    StaticText18->setFont(smallFont(StaticText18));
    StaticText19 =
        label("StaticText19", {8, 21, 143, 20}, "Pin Names & Numbers", Qt::AlignLeft, 44);
    HSpeedCB = checkBox("HSpeedCB", {490, 297, 273, 20}, "High speed option, no live updates", 45);
    StaticText20 = rightName("StaticText20", 1, 46);
    StaticText21 = rightName("StaticText21", 2, 47);
    StaticText22 = rightName("StaticText22", 3, 48);
    StaticText23 = rightName("StaticText23", 4, 49);
    StaticText24 = rightName("StaticText24", 5, 50);
    StaticText25 = rightName("StaticText25", 6, 51);
    StaticText26 = rightName("StaticText26", 7, 52);
    StaticText27 = rightName("StaticText27", 0, 53);
    SavePB = button("SavePB", {41, 278, 80, 20}, "Save", 54);
    TimeGapTimer = timer("TimeGapTimer", 1000);
    StaticText28 = label("StaticText28", {690, 276, 36, 20}, "every", Qt::AlignLeft, 56);
    GapTimeEF = textField("GapTimeEF", {730, 275, 54, 22}, "200", 57);
    StaticText29 = label("StaticText29", {785, 276, 25, 20}, "ms", Qt::AlignLeft, 58);
    LoadPB = button("LoadPB", {41, 310, 80, 20}, "Load", 59);

    QWidget* previous = nullptr;
    for (const auto& [tab, widget] : tabOrder) {
        if (widget->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            setTabOrder(previous, widget);
        previous = widget;
    }
}

void Window1::ConnectHandlers() {
    // In the order the controls are made; every control has its start values by now, so none
    // of them runs a handler.
    connect(ScrollBar1, &QScrollBar::valueChanged, this, &Window1::ScrollBar1_ValueChanged);
    connect(AcquirePB, &QPushButton::clicked, this, &Window1::AcquirePB_Action);
    connect(SerialPortPopup, &QComboBox::currentIndexChanged, this,
            &Window1::SerialPortPopup_Change);
    connectRepick(SerialPortPopup, this, [this] { SerialPortPopup_Change(); });
    connect(Serial1, &SerialPort::errorOccurred, this, &Window1::Serial1_Error);
    connect(Serial1, &SerialPort::lineStateChanged, this, &Window1::Serial1_LineStateChanged);
    connect(Serial2, &SerialPort::errorOccurred, this, &Window1::Serial2_Error);
    connect(Serial2, &SerialPort::lineStateChanged, this, &Window1::Serial2_LineStateChanged);
    connect(SerialPortPopup2, &QComboBox::currentIndexChanged, this,
            &Window1::SerialPortPopup2_Change);
    connectRepick(SerialPortPopup2, this, [this] { SerialPortPopup2_Change(); });
    connect(Timer1, &QTimer::timeout, this, &Window1::Timer1_Action);
    connectListPick(Baud1, this, [this] { Baud1_Change(); });
    connect(Baud1, &QComboBox::editTextChanged, this, &Window1::Baud1_TextChanged);
    connectListPick(Baud2, this, [this] { Baud2_Change(); });
    connect(Baud2, &QComboBox::editTextChanged, this, &Window1::Baud2_TextChanged);
    connect(PopupMenu1, &QComboBox::currentIndexChanged, this, &Window1::PopupMenu1_Change);
    connect(DisplayTimer, &QTimer::timeout, this, &Window1::DisplayTimer_Action);
    connect(ASCIIRB, &QRadioButton::clicked, this, &Window1::ASCIIRB_Action);
    connect(HexRB, &QRadioButton::clicked, this, &Window1::HexRB_Action);
    connect(STest1, &QPushButton::clicked, this, &Window1::STest1_Action);
    connect(STest2, &QPushButton::clicked, this, &Window1::STest2_Action);
    connect(HSpeedCB, &QCheckBox::clicked, this, &Window1::HSpeedCB_Action);
    connect(SavePB, &QPushButton::clicked, this, &Window1::SavePB_Action);
    connect(TimeGapTimer, &QTimer::timeout, this, &Window1::TimeGapTimer_Action);
    connect(GapTimeEF, &QLineEdit::textChanged, this, &Window1::GapTimeEF_TextChange);
    connect(LoadPB, &QPushButton::clicked, this, &Window1::LoadPB_Action);
    connectRowNavigation();
}

bool Window1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::Resize)
        applyAnchoring(m_content->width());
    if (watched == menuWidget() && (event->type() == QEvent::Resize ||
                                    event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateSizeLimits();
    if (event->type() == QEvent::ToolTip) {
        auto* row = qobject_cast<TraceRow*>(watched);
        if (row && rows().contains(row)) {
            showSlotToolTip(row, static_cast<QHelpEvent*>(event));
            return true;
        }
    }
    if (watched == ScrollBar1 && event->type() == QEvent::KeyPress &&
        scrollBarArrowKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void Window1::applyAnchoring(int contentWidth) {
    const int delta = contentWidth - kWidth;
    for (const Anchor& anchor : m_anchors) {
        QRect geometry = anchor.base;
        if (anchor.stretch)
            geometry.setWidth(anchor.base.width() + delta);
        else
            geometry.moveLeft(anchor.base.left() + delta);
        anchor.widget->setGeometry(geometry);
    }
}

QList<TraceRow*> Window1::rows() const {
    return {rxd, txd, rts, cts, dtr, dsr, dcd, ri};
}

void Window1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    SerialPortPopup_Open();
    SerialPortPopup2_Open();
    Event_Open();
}

void Window1::closeEvent(QCloseEvent* event) {
    Event_Close();
    event->accept();
}

void Window1::Event_Open() {
    HexRB->setChecked(true);
    // Thousandths of the rows' width from here on (100 until the window opened).
    ScrollBar1->setMaximum(1000);
}

void Window1::Event_Close() {
    Serial1->close();
    Serial2->close();
}
