// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Options.h"

#include <algorithm>
#include <optional>

namespace cli {

namespace {

// The longest line --help writes, without its line end.
constexpr qsizetype kWidth = 79;

// Splits "--name=value": the name stays in `argument`, the value is returned. Nothing for any
// other argument (a short option, or one without '=').
std::optional<QString> takeInlineValue(QString& argument) {
    // Example: "--baud=9600" leaves "--baud" and returns "9600"; "--baud=" returns an empty value
    // that still counts as given.
    const qsizetype equals = argument.indexOf(u'=');
    if (!argument.startsWith(QStringLiteral("--")) || equals <= 0)
        return std::nullopt;
    QString value = argument.mid(equals + 1);
    argument.truncate(equals);
    return value;
}

} // namespace

const Option* find(const Options& options, const QString& name) {
    const auto row = std::find_if(options.begin(), options.end(), [&](const Option& option) {
        // An empty alias never matches, so a row without a short name is found by its name only.
        return option.name == name || (!option.alias.isEmpty() && option.alias == name);
    });
    return row == options.end() ? nullptr : &*row;
}

Reading read(const Options& options, const QStringList& arguments, const Reader& reader) {
    Reading reading;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // With positionals kept, "-", any word not starting with '-' and everything after "--" are
        // kept as words; "--" itself is dropped.
        if (reader.positionals &&
            (optionsEnded || argument == u"-" || !argument.startsWith(u'-'))) {
            reading.positional << argument;
            continue;
        }
        if (reader.positionals && argument == u"--") {
            optionsEnded = true;
            continue;
        }
        QString name = argument;
        std::optional<QString> value = takeInlineValue(name);
        const Option* row = find(options, name);
        // A flag given a value is no option of the program either.
        if (!row || !(row->modes & reader.mode) || (value && row->argument.isEmpty())) {
            reading.error = reader.unknown(argument);
            // An empty message skips only this argument; a value written after it is then read as
            // an argument of its own.
            if (reading.error.isEmpty())
                continue;
            return reading;
        }
        // A required value not given inline takes the next argument whatever it is: "--baud -5"
        // gives "-5". An optional value is never taken from the next argument.
        if (!row->argument.isEmpty() && !value && !row->optional) {
            if (i + 1 >= arguments.size()) {
                reading.error = reader.needsValue(name);
                return reading;
            }
            value = arguments[++i];
        }
        if (row->apply) {
            // A flag, or an optional value left out, reaches apply as an empty string.
            reading.error = row->apply(value.value_or(QString()));
            if (!reading.error.isEmpty())
                return reading;
        }
        // Checked after apply, so a refused value reports its error instead of ending the reading.
        if (row->ends) {
            reading.ended = row;
            return reading;
        }
    }
    return reading;
}

QString tag(const Option& option) {
    QString text =
        option.alias.isEmpty() ? option.name : option.alias + QStringLiteral(", ") + option.name;
    if (!option.argument.isEmpty())
        text += option.optional ? QStringLiteral("[=") + option.argument + u']'
                                : u' ' + option.argument;
    return text;
}

QString listing(const Options& options, int section, int column, bool alignLong) {
    QString text;
    QString tags; // the rows that share the next row's line
    for (const Option& option : options) {
        if (option.section != section)
            continue;
        QString shown = tag(option);
        // Four spaces is the width of a short name and its comma, as in "-q, ".
        if (alignLong && option.alias.isEmpty() && option.name.startsWith(u"--"))
            shown.prepend(QStringLiteral("    "));
        tags += tags.isEmpty() ? shown : QStringLiteral(", ") + shown;
        // A row without help leaves its tag in tags, to be joined with the next row's.
        if (option.help.isEmpty())
            continue;
        // Example with column 20: a 30-character lead and a 50-character first line make 82, over
        // kWidth, so the text starts on a new line at column 20; a 40-character line (72) stays,
        // after two spaces.
        QString lead = QStringLiteral("  ") + tags;
        tags.clear();
        const QStringList lines = option.help.split(u'\n');
        // A tag too long to share a line with the text gets a line of its own.
        if (lead.size() + 2 > column && lead.size() + 2 + lines.first().size() > kWidth)
            lead += u'\n' + QString(column, u' ');
        else
            lead += QString(std::max<qsizetype>(column - lead.size(), 2), u' ');
        text += lead + lines.first() + u'\n';
        for (qsizetype l = 1; l < lines.size(); ++l)
            text += QString(column, u' ') + lines[l] + u'\n';
    }
    return text;
}

std::function<QString(const QString&)> setFlag(bool& flag) {
    // Ignores the value and returns an empty message, so the row never refuses.
    return [&flag](const QString&) {
        flag = true;
        return QString();
    };
}

} // namespace cli
