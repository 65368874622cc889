// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The programs' command lines as tables: one row per option, which reading the arguments walks,
// --help lists and the tests hold against the manual pages.
namespace cli {

// One option: what --help and the manual call it, and what takes its value.
struct Option {
    QString name{};     // "--baud", or a short one such as "-w"
    QString alias{};    // the short name beside a long one ("-q" for "--quiet"); empty when none
    QString argument{}; // the value's placeholder in --help ("N"); empty for a flag
    QString help{}; // what --help says, its lines joined by '\n'; empty: listed with the next row
    // Checks the value (empty for a flag) and stores it; the message when it is refused, else
    // empty.
    std::function<QString(const QString& value)> apply{};
    int section = 0;       // the part of --help that lists it, as the program numbers them
    bool ends = false;     // the reading stops here, whatever follows (--help, --version)
    bool optional = false; // the value may be left out; it is given only as --name=value
    // The modes of the program that take it (bits of Reader::mode): the first unless said.
    unsigned modes = 1;
};
using Options = std::vector<Option>;

// What a flag's row does: sets `flag`, which must outlive the reading.
std::function<QString(const QString&)> setFlag(bool& flag);

// How a program reads its command line.
struct Reader {
    // The message for an argument no row takes (the whole argument, "--name=value" too); an
    // empty message lets the argument pass unread.
    std::function<QString(const QString& argument)> unknown{};
    // The message for an option whose value is missing (the option's name).
    std::function<QString(const QString& name)> needsValue{};
    // Whether words that are no option ("-" too, and everything after "--") are kept in order;
    // otherwise they are unknown arguments.
    bool positionals = false;
    unsigned mode = ~0u; // the rows whose modes hold none of these bits are unknown
};

struct Reading {
    QString error{};               // the first fault; the reading stopped there
    const Option* ended = nullptr; // the row that ended the reading
    QStringList positional{};      // the words that are no option, when the reader keeps them
};

// Reads the arguments in order: each option's value ("--name=value", or the next argument)
// goes to its row, until a row refuses one, an argument is unknown, or a row ends the reading.
Reading read(const Options& options, const QStringList& arguments, const Reader& reader);

// The row of a name or alias, or nullptr.
const Option* find(const Options& options, const QString& name);

// How a row is shown in --help: "-q, --quiet", "--baud N", "--extcap-version[=V]".
QString tag(const Option& option);

// The rows of one section as --help lists them: two spaces, the tag, the help text from
// `column` on (two spaces after a longer tag; a tag too long for the line has a line of its
// own), its further lines indented to the column. A row
// without help text shares the next row's line ("--baud1 N, --baud2 N"). With `alignLong`, a
// long option without a short one lines up with the long names of those that have one.
QString listing(const Options& options, int section, int column, bool alignLong = false);

} // namespace cli
