// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' option tables against what the user reads: every row in the manual page's
// option list and in --help, every option the manual lists a row of the table; the extcap
// answers offer only options of the recorder's table.
#include "app/CommandLine.h"
#include "export/Command.h"
#include "frames/Framer.h"
#include "recordercore/Arguments.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <set>

namespace {

// How a section of a manual page names its options. A list (OPTIONS): the tag line of each
// .TP entry, and a .BI line that opens with an option and its value, as an entry documenting
// two options names the second. Prose (the Wireshark section): every option in bold.
enum class Reading { List, Prose };

struct Section {
    QString title; // as after .SH
    Reading reading = Reading::List;
};

// The words of a macro line's arguments, quotes taken off.
QStringList macroArguments(const QString& line) {
    QStringList arguments;
    QString current;
    bool quoted = false, started = false;
    for (const QChar c : line) {
        if (c == u'"') {
            quoted = !quoted;
            started = true;
        } else if (c == u' ' && !quoted) {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments << current;
    return arguments;
}

// The options set in bold on a macro line (.B, .BI, .BR, .IB, .RB): "--name" or "-n".
QStringList boldOptions(const QString& line) {
    static const QRegularExpression macro(QStringLiteral("^\\.(B|BI|BR|IB|RB)( |$)"));
    const QRegularExpressionMatch match = macro.match(line);
    if (!match.hasMatch())
        return {};
    const QString kind = match.captured(1);
    const QStringList arguments = macroArguments(line.mid(match.capturedLength()));
    static const QRegularExpression option(QStringLiteral("^(--?[A-Za-z0-9][A-Za-z0-9-]*)"));
    QStringList options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const bool bold = kind == u"B" || (kind.startsWith(u'B') ? i % 2 == 0 : i % 2 == 1);
        if (!bold)
            continue;
        QString text = arguments[i];
        text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch found = option.match(word);
            if (found.hasMatch())
                options << found.captured(1);
        }
    }
    return options;
}

// The options a manual page documents in a section.
std::set<QString> documented(const QString& page, const Section& section) {
    std::set<QString> options;
    bool inside = false, tagLine = false;
    for (const QString& line : page.split(u'\n')) {
        if (line.startsWith(QStringLiteral(".SH "))) {
            QString title = line.mid(4);
            title.remove(u'"');
            inside = title == section.title;
            continue;
        }
        if (!inside)
            continue;
        const bool tag = tagLine;
        tagLine = line == u".TP";
        QStringList found = boldOptions(line);
        if (section.reading == Reading::List && !tag) {
            // A .BI line that opens with an option documents it; another line only mentions.
            if (!line.startsWith(QStringLiteral(".BI ")) || found.isEmpty() ||
                !macroArguments(line.mid(4)).value(0).startsWith(u'\\'))
                continue;
            found = {found.first()};
        }
        options.insert(found.begin(), found.end());
    }
    return options;
}

// A program: its page, its table, the section that documents each part of the table.
struct Program {
    QString page;
    cli::Options options;
    std::map<int, Section> sections; // cli::Option::section to the page's section
};

// What does not match, both ways: rows the page's sections do not document, and options they
// document that are no row of the table.
QStringList mismatches(const QString& page, const Program& program) {
    QStringList faults;
    std::set<QString> everywhere;
    std::map<QString, std::set<QString>> bySection;
    for (const auto& [id, section] : program.sections) {
        if (bySection.count(section.title))
            continue;
        bySection[section.title] = documented(page, section);
        everywhere.insert(bySection[section.title].begin(), bySection[section.title].end());
    }
    for (const cli::Option& option : program.options) {
        const Section& section = program.sections.at(option.section);
        for (const QString& name : {option.name, option.alias}) {
            if (!name.isEmpty() && !bySection[section.title].count(name))
                faults << QStringLiteral("%1 is not documented in %2").arg(name, section.title);
        }
    }
    for (const QString& name : everywhere) {
        if (!cli::find(program.options, name))
            faults << QStringLiteral("%1 is documented but no option").arg(name);
    }
    return faults;
}

// The rows --help does not list as rows: two spaces or ", " before the row's tag, and two
// spaces, ", " or the line's end after it.
QStringList unlisted(const cli::Options& options, const QString& help) {
    QStringList faults;
    for (const cli::Option& option : options) {
        const QRegularExpression listed(QStringLiteral("(^|\n) +(\\S.*, )?%1(, |  |\n)")
                                            .arg(QRegularExpression::escape(cli::tag(option))));
        if (!listed.match(help).hasMatch())
            faults << cli::tag(option);
    }
    return faults;
}

QString pagePath(const char* name) {
    return QStringLiteral(QUORVANE_SOURCE_DIR "/packaging/") + QLatin1String(name);
}

QString readPage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The tables' targets, which the rows store into; the rows are only read here.
exporter::Draft g_export;
recorder::CommandLine g_record;
app::WindowCommand g_window;

Program program(const QString& name) {
    const Section options{QStringLiteral("OPTIONS"), Reading::List};
    if (name == u"quorvane-export")
        return {pagePath("quorvane-export.1"), exporter::optionTable(g_export), {{0, options}}};
    if (name == u"quorvane")
        return {pagePath("quorvane.1"), app::optionTable(g_window), {{0, options}}};
    return {
        pagePath("quorvane-record.1"),
        recorder::optionTable(g_record),
        {{recorder::kPortsHelp, options},
         {recorder::kFramesHelp, options},
         {recorder::kOutputHelp, options},
         {recorder::kDetectHelp, {QStringLiteral("FINDING THE RATE AND FRAMING"), Reading::Prose}},
         {recorder::kExtcapHelp, {QStringLiteral("WIRESHARK"), Reading::Prose}}}};
}

QString helpOf(const QString& name) {
    if (name == u"quorvane-export")
        return exporter::helpText();
    if (name == u"quorvane")
        return app::helpText();
    return recorder::helpText();
}

} // namespace

class TestOptionTables : public QObject {
    Q_OBJECT
private slots:
    void programs_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"quorvane", "quorvane-export", "quorvane-record"})
            QTest::newRow(name) << name;
    }

    // The manual page's option lists and the table name the same options.
    void manPageMatchesTable_data() { programs_data(); }
    void manPageMatchesTable() {
        QFETCH(QString, name);
        const Program p = program(name);
        const QString page = readPage(p.page);
        QVERIFY2(!page.isEmpty(), qPrintable(p.page));
        QVERIFY(!p.options.empty());
        const QStringList faults = mismatches(page, p);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The check itself finds an entry taken out of the page and one too many.
    void manPageCheckFindsFaults_data() { programs_data(); }
    void manPageCheckFindsFaults() {
        QFETCH(QString, name);
        const Program p = program(name);
        const QString page = readPage(p.page);
        // The first entry of the OPTIONS list goes: its tag line is the line after ".TP".
        const qsizetype list = page.indexOf(QStringLiteral("\n.SH OPTIONS\n"));
        QVERIFY(list >= 0);
        const qsizetype entry = page.indexOf(QStringLiteral("\n.TP\n"), list) + 5;
        const qsizetype end = page.indexOf(u'\n', entry);
        const QString tag = page.mid(entry, end - entry);
        const QStringList gone = boldOptions(tag);
        QVERIFY2(!gone.isEmpty(), qPrintable(tag));
        QString missing = page;
        missing.remove(entry, end - entry + 1);
        const QStringList missingFaults = mismatches(missing, p);
        QVERIFY2(missingFaults.contains(gone.first() + " is not documented in OPTIONS"),
                 qPrintable(missingFaults.join(u'\n')));

        QString extra = page;
        extra.insert(entry - 4, QStringLiteral(".TP\n.B \\-\\-no\\-such\\-option\nNothing.\n"));
        const QStringList extraFaults = mismatches(extra, p);
        QVERIFY2(
            extraFaults.contains(QStringLiteral("--no-such-option is documented but no option")),
            qPrintable(extraFaults.join(u'\n')));
    }

    // --help lists every row; the check finds a row whose line is gone.
    void helpListsEveryRow_data() { programs_data(); }
    void helpListsEveryRow() {
        QFETCH(QString, name);
        const Program p = program(name);
        const QString help = helpOf(name);
        const QStringList faults = unlisted(p.options, help);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));

        const QString last = cli::tag(p.options.back());
        QString cut = help;
        cut.replace(QRegularExpression(
                        QStringLiteral("\n[^\n]*%1[^\n]*\n").arg(QRegularExpression::escape(last))),
                    QStringLiteral("\n"));
        QVERIFY(unlisted(p.options, cut).contains(last));
    }

    // Wireshark is offered only options the recorder takes: with a value, or as a flag (a
    // boolflag, which Wireshark passes only when ticked). Its capture call made of the offered
    // defaults is a recording; a field without a default is left empty and not passed.
    void extcapConfigOffersTableOptions() {
        const cli::Options& options = program(QStringLiteral("quorvane-record")).options;
        const QString config = recorder::extcapConfig({QStringLiteral("ttyS0")});
        QStringList call{"--capture", "--extcap-interface", recorder::kExtcapInterface, "--fifo",
                         "/tmp/wireshark-fifo"};
        const QRegularExpression arg(QStringLiteral("^arg \\{number=(\\d+)\\}\\{call=([^}]*)\\}"
                                                    ".*?(\\{default=([^}]*)\\})?$"));
        int offered = 0;
        for (const QString& line : config.split(u'\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = arg.match(line);
            if (!match.hasMatch())
                continue;
            ++offered;
            const QString name = match.captured(2);
            const cli::Option* row = cli::find(options, name);
            QVERIFY2(row, qPrintable(name));
            QVERIFY2(row->modes & recorder::kRecording, qPrintable(name));
            if (line.contains(QStringLiteral("{type=boolflag}"))) {
                QVERIFY2(row->argument.isEmpty(), qPrintable(name));
                if (match.captured(4) == QStringLiteral("true"))
                    call << name;
                continue;
            }
            QVERIFY2(!row->argument.isEmpty(), qPrintable(name));
            if (match.captured(4).isEmpty() && !line.contains(QStringLiteral("{type=selector}")))
                continue;
            // The selector's default, else its first value ("none" for a port: the host's
            // first port instead).
            QString value = match.captured(4);
            if (value.isEmpty()) {
                const QRegularExpression values(
                    QStringLiteral(
                        "\nvalue \\{arg=%1\\}\\{value=([^}]*)\\}[^\n]*\\{default=true\\}")
                        .arg(match.captured(1)));
                value = values.match(config).captured(1);
            }
            if (value == QLatin1String(recorder::kNoPortName) &&
                (name == QStringLiteral("--j4") || name == QStringLiteral("--j5")))
                value = QStringLiteral("ttyS0");
            QVERIFY2(!value.isEmpty(), qPrintable(line));
            call << name << value;
        }
        QVERIFY(offered >= 4);
        // Both ports on ttyS0 would be one port twice: J5 stays empty.
        const qsizetype j5 = call.indexOf(QStringLiteral("--j5"));
        QVERIFY(j5 > 0);
        call[j5 + 1] = QLatin1String(recorder::kNoPortName);
        const recorder::ParsedArguments parsed = recorder::parseArguments(call);
        const auto* request = std::get_if<recorder::RecordRequest>(&parsed);
        QVERIFY2(request, qPrintable(call.join(u' ')));
        QVERIFY(request->extcap);
        QCOMPARE(request->port1->name, QStringLiteral("ttyS0"));
        QCOMPARE(request->port1->baud, recorder::kDefaultBaud);
        QVERIFY(!request->frames.on);

        // Ticked and filled in: every protocol the selector offers makes a recording in frames.
        const qsizetype protocol = call.indexOf(QStringLiteral("--protocol"));
        QVERIFY(protocol > 0);
        const QString protocolArg =
            QRegularExpression(QStringLiteral("arg \\{number=(\\d+)\\}\\{call=--protocol\\}"))
                .match(config)
                .captured(1);
        QVERIFY(!protocolArg.isEmpty());
        const QRegularExpression protocols(
            QStringLiteral("\nvalue \\{arg=%1\\}\\{value=([^}]*)\\}").arg(protocolArg));
        int offeredProtocols = 0;
        for (const QRegularExpressionMatch& value : protocols.globalMatch(config)) {
            ++offeredProtocols;
            QStringList framed = call;
            framed[protocol + 1] = value.captured(1);
            framed << "--frames"
                   << "--frame-gap"
                   << "2.5";
            const recorder::ParsedArguments inFrames = recorder::parseArguments(framed);
            const auto* framedRequest = std::get_if<recorder::RecordRequest>(&inFrames);
            QVERIFY2(framedRequest, qPrintable(framed.join(u' ')));
            QVERIFY(framedRequest->frames.on);
            QCOMPARE(framedRequest->frames.gapMicros, 2500);
        }
        QCOMPARE(offeredProtocols, frames::protocolNames().size() + 1);
    }
};

QTEST_GUILESS_MAIN(TestOptionTables)
#include "test_option_tables.moc"
