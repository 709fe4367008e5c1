/*
 * Turns the command line into one Options value, or throws UsageError with a message for the user.
 * Parsing goes in two passes: the first splits the arguments into the command, its words and the
 * options given, and the second, once the command is known, checks each option against the
 * commands that take it and applies it. Single digits are held apart until after that, because
 * their meaning depends on the command. Last come the checks on combinations, which need the final
 * values. A table of rules drives all of this; the usage text is a separate list, to be kept in
 * step by hand.
 */
#include "options.h"
#include <functional>
#include <vector>

namespace {

// Which commands take an option, one bit per command.
enum : unsigned {
    // The bits are combined into a rule's mask and tested against the one bit of the command
    // given. Delete belongs to neither Writing nor Reading, so a rule has to name it or use Any.
    // Decoding leaves out list, which is why list refuses the password options.
    OnCreate = 1u << 0,
    OnAdd = 1u << 1,
    OnUpdate = 1u << 2,
    OnDelete = 1u << 3,
    OnExtract = 1u << 4,
    OnTest = 1u << 5,
    OnList = 1u << 6,
    Writing = OnCreate | OnAdd | OnUpdate,
    Reading = OnExtract | OnTest | OnList,
    Decoding = OnExtract | OnTest,
    Any = Writing | Reading | OnDelete,
};

// A new command needs a bit here, a name in commandNamed() and a usage line in shortUsage(). None
// gives 0, which no mask matches.
unsigned bitOf(Command c)
{
    switch (c) {
    case Command::Create:
        return OnCreate;
    case Command::Add:
        return OnAdd;
    case Command::Update:
        return OnUpdate;
    case Command::Delete:
        return OnDelete;
    case Command::Extract:
        return OnExtract;
    case Command::Test:
        return OnTest;
    case Command::List:
        return OnList;
    case Command::None:
        break;
    }
    return 0;
}

// The word must match exactly, case included, and abbreviations are not taken. None tells the
// caller that the word is no command.
Command commandNamed(const QString& word)
{
    static const struct {
        const char* name;
        Command command;
    } names[] = {
        {"create", Command::Create}, {"add", Command::Add},   {"update", Command::Update}, {"delete", Command::Delete},
        {"extract", Command::Extract}, {"test", Command::Test}, {"list", Command::List},
    };
    for (const auto& n : names)
        if (word == QLatin1String(n.name))
            return n.command;
    return Command::None;
}

// A backslash counts as well, so a text holding one is left to the pattern matching and not taken
// as a plain suffix.
bool hasWildcardCharacters(const QString& text)
{
    for (QChar c : text)
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            return true;
    return false;
}

// The least value is the caller's, and may be 0, as for --level. Text that is not a whole number,
// an empty value and a number too large for int all fail the conversion and give the same message:
// "--threads 0" is answered with "--threads needs a number (1 or more), not 0".
int positiveNumber(const QString& option, const QString& value, int least)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < least)
        throw UsageError{QStringLiteral("%1 needs a number (%2 or more), not %3").arg(option).arg(least).arg(value)};
    return n;
}

// "--store .jpg" and "--store '*.jpg'" name a suffix, which the library stores without trying
// (case ignored, as zip -n takes them); empty for any other pattern.
QString storedSuffix(const QString& pattern)
{
    QString suffix = pattern.startsWith(QLatin1String("*.")) ? pattern.mid(1) : pattern;
    if (!suffix.startsWith(QLatin1Char('.')) || suffix.size() < 2 || suffix.contains(QLatin1Char('/'))
        || hasWildcardCharacters(suffix))
        return QString();
    return suffix;
}

// One option: how it is spelled, who may use it and what it does. apply runs only after the
// command has passed the mask, and is given the spelling for use in messages.
struct OptionRule {
    const char* longName;  // without the dashes; null for a short option alone
    char shortName;        // 0 for none
    bool takesValue;
    unsigned commands;
    const char* forWhom;   // said when the option is given to another command
    std::function<void(Options&, const QString& spelled, const QString& value)> apply;
};

// Built once, on first use, and constant from then on: findLong(), findShort() and the options
// already read hold pointers into it. Rules are applied in the order of the command line, so
// options that add to a list accumulate, while for a single value the last one given stands.
const std::vector<OptionRule>& rules()
{
    static const std::vector<OptionRule> table = {
        {"include", 'i', true, Writing | Reading, "create, add, update, extract, test and list",
         [](Options& o, const QString&, const QString& v) { o.include << v; }},
        {"exclude", 'x', true, Any, "every command but delete's words",
         [](Options& o, const QString&, const QString& v) { o.exclude << v; }},
        // The first versions' spelling: '|'-separated patterns for create, ';'-separated for
        // extract; both now mean --include of each.
        {"filter", 0, true, OnCreate | OnExtract, "create and extract",
         [](Options& o, const QString&, const QString& v) {
             // One separator is chosen for the whole value, and '|' wins if it occurs at all:
             // "*.c;*.h" gives two patterns, but "a;b|c" gives "a;b" and "c". Blanks around a
             // pattern are dropped, and so are empty parts.
             o.legacyFilter = true;
             const QChar separator = v.contains(QLatin1Char('|')) ? QLatin1Char('|') : QLatin1Char(';');
             for (const QString& p : v.split(separator, Qt::SkipEmptyParts))
                 if (!p.trimmed().isEmpty())
                     o.include << p.trimmed();
         }},
        {nullptr, 'C', true, Writing | OnExtract, "create, add, update and extract",
         [](Options& o, const QString&, const QString& v) {
             // -C and -d fill the same field, so for extract the later one counts. The flag tells
             // an empty directory, which is refused at the end, from none given.
             o.directory = v;
             o.directoryGiven = true;
         }},
        {nullptr, 'd', true, OnExtract, "extract",
         [](Options& o, const QString&, const QString& v) {
             o.directory = v;
             o.directoryGiven = true;
         }},
        {"stdout", 'p', false, OnExtract, "extract",
         [](Options& o, const QString&, const QString&) { o.toStdout = true; }},
        {"junk-paths", 'j', false, OnExtract, "extract",
         [](Options& o, const QString&, const QString&) { o.junkPaths = true; }},
        {"strip-components", 0, true, OnExtract, "extract",
         [](Options& o, const QString& s, const QString& v) { o.stripComponents = positiveNumber(s, v, 1); }},
        {"overwrite", 'o', false, OnExtract, "extract",
         [](Options& o, const QString&, const QString&) {
             // Both options look for the other's value, so the pair is refused in either order;
             // repeating the same one does no harm.
             if (o.existing == ExistingFiles::Keep)
                 throw UsageError{QStringLiteral("--overwrite and --keep exclude each other")};
             o.existing = ExistingFiles::Overwrite;
         }},
        {"keep", 'n', false, OnExtract, "extract",
         [](Options& o, const QString&, const QString&) {
             if (o.existing == ExistingFiles::Overwrite)
                 throw UsageError{QStringLiteral("--overwrite and --keep exclude each other")};
             o.existing = ExistingFiles::Keep;
         }},
        {"password", 0, false, Writing | Decoding, "create, add, update, extract and test",
         [](Options& o, const QString&, const QString&) { o.askPassword = true; }},
        {"password-file", 0, true, Writing | Decoding, "create, add, update, extract and test",
         [](Options& o, const QString&, const QString& v) { o.passwordFile = v; }},
        {"encryption", 0, true, Writing, "create, add and update (reading needs no choice)",
         [](Options& o, const QString&, const QString& v) { o.encryption = v; }},
        {"progress", 0, false, Writing | Decoding | OnDelete, "create, add, update, delete, extract and test",
         [](Options& o, const QString&, const QString&) { o.progress = ProgressMode::Always; }},
        {"quiet", 'q', false, Any, "",
         [](Options& o, const QString&, const QString&) { o.progress = ProgressMode::Never; }},
        {"salvage", 0, false, Reading, "extract, test and list",
         [](Options& o, const QString&, const QString&) { o.salvage = true; }},
        {"threads", 0, true, Writing | Decoding, "create, add, update, extract and test",
         [](Options& o, const QString& s, const QString& v) { o.threads = positiveNumber(s, v, 1); }},
        {"verbose", 'v', false, OnList, "list",
         [](Options& o, const QString&, const QString&) { o.verbose = true; }},
        {"level", 0, true, Writing, "create, add and update",
         [](Options& o, const QString& s, const QString& v) {
             // positiveNumber() sets only the lower bound, so the upper one is checked here. A
             // digit option such as -9 is applied after this and replaces the level.
             o.write.level = positiveNumber(s, v, 0);
             if (o.write.level > 9)
                 throw UsageError{QStringLiteral("--level goes from 0 to 9, not %1").arg(v)};
         }},
        {"store", 0, true, Writing, "create, add and update",
         [](Options& o, const QString&, const QString& v) {
             const QString suffix = storedSuffix(v);
             if (!suffix.isEmpty())
                 o.write.storedSuffixes << suffix;
             else
                 o.write.storePatterns << v;
         }},
        {"method", 0, true, Writing, "create, add and update",
         [](Options& o, const QString&, const QString& v) {
             if (v != QLatin1String("deflate") && v != QLatin1String("lzma") && v != QLatin1String("store"))
                 throw UsageError{QStringLiteral("--method is deflate, lzma or store, not %1").arg(v)};
             o.write.method = v;
         }},
        {"symlinks", 0, false, Writing, "create, add and update",
         [](Options& o, const QString&, const QString&) { o.write.symlinks = true; }},
    };
    return table;
}

// Rules without a long name are skipped before the comparison. The name must be complete, and null
// means unknown.
const OptionRule* findLong(const QString& name)
{
    for (const OptionRule& s : rules())
        if (s.longName && name == QLatin1String(s.longName))
            return &s;
    return nullptr;
}

// The 0 of a rule without a short name means none and is not a character to compare with.
const OptionRule* findShort(QChar c)
{
    for (const OptionRule& s : rules())
        if (s.shortName && c == QLatin1Char(s.shortName))
            return &s;
    return nullptr;
}

// A given option, kept until the command is known (options may come before it).
struct Given {
    // Points into the table of rules(), which lasts as long as the program.
    const OptionRule* rule;
    QString spelled;
    QString value;
};

} // namespace

Options parseCommandLine(const QStringList& args)
{
    Options o;
    QList<Given> given;
    QStringList digits; // -0 .. -9: a level for the writing commands, -1 "names only" for list
    bool optionsEnded = false;
    // Starts at 1 because the first argument is the program's name.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // A lone "-" is a word, not an option. The first word is the command and all later ones
        // are kept for it in order; after "--" even a word with a leading dash lands here.
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            if (o.command == Command::None && o.commandName.isEmpty()) {
                o.commandName = a;
                o.command = commandNamed(a);
                if (o.command == Command::None)
                    throw UsageError{QStringLiteral("unknown command %1").arg(a)};
            } else {
                o.words << a;
            }
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (a.startsWith(QLatin1String("--"))) {
            const int equals = a.indexOf(QLatin1Char('='));
            // Only the first equals sign separates: "--level=9" has it at 7, so the name is the 5
            // characters from 2 and the value is "9", and "--include=a=b" gives "a=b". A length of
            // -1 takes the rest of the text.
            const QString name = a.mid(2, equals < 0 ? -1 : equals - 2);
            const OptionRule* rule = findLong(name);
            if (!rule)
                throw UsageError{QStringLiteral("unknown option --%1").arg(name)};
            const QString spelled = QStringLiteral("--") + name;
            QString value;
            // "--name=" gives an empty value, which still counts as given. Without an equals sign
            // the next argument is the value whatever it looks like, even with a leading dash, and
            // ++i keeps it from being read again as a word or option.
            if (rule->takesValue) {
                if (equals >= 0)
                    value = a.mid(equals + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else
                    throw UsageError{spelled + QStringLiteral(" needs a value")};
            } else if (equals >= 0) {
                throw UsageError{spelled + QStringLiteral(" takes no value")};
            }
            given.append({rule, spelled, value});
            continue;
        }
        // Short options: -j, -d DIR, -dDIR, -0 .. -9. Not bundled, but for the digits.
        if (a.size() == 2 && a[1].isDigit()) {
            // Only a dash and one digit come here; "-12" goes on to findShort() and is unknown.
            digits << a;
            continue;
        }
        // There is a second character to read, since a lone "-" was taken as a word above.
        const OptionRule* rule = findShort(a[1]);
        if (!rule)
            throw UsageError{QStringLiteral("unknown option %1").arg(a)};
        const QString spelled = a.left(2);
        QString value;
        // Whatever follows the letter is the value, as it stands: "-dout" means "out", and
        // "-d=out" means "=out".
        if (rule->takesValue) {
            if (a.size() > 2)
                value = a.mid(2);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                throw UsageError{spelled + QStringLiteral(" needs a value")};
        } else if (a.size() > 2) {
            throw UsageError{QStringLiteral("unknown option %1 (short options are given one at a time)").arg(a)};
        }
        given.append({rule, spelled, value});
    }

    // Must come before the masks are tested: None has no bit, so the first option would be refused
    // as belonging to other commands.
    if (o.command == Command::None)
        throw UsageError{QStringLiteral("no command given")};
    const unsigned bit = bitOf(o.command);
    for (const Given& g : given) {
        // The command goes along with the error, so that the caller can print the usage of this
        // command alone.
        if (!(g.rule->commands & bit))
            throw UsageError{QStringLiteral("%1 is for %2, not %3").arg(g.spelled, QLatin1String(g.rule->forWhom), o.commandName),
                             o.command};
        try {
            // The rules do not know the command, so a UsageError of theirs gets it here. It is
            // caught by reference and rethrown with a bare throw, which passes on the changed
            // object itself.
            g.rule->apply(o, g.spelled, g.value);
        } catch (UsageError& e) {
            e.command = o.command;
            throw;
        }
    }
    // Runs after the options, so a digit wins over --level wherever it stands: "-9 --level 3"
    // gives 9. Among several digits the last counts. For list only -1 has a meaning, and extract,
    // test and delete take none.
    for (const QString& d : digits) {
        if (o.command == Command::List && d == QLatin1String("-1"))
            o.namesOnly = true;
        else if (bit & Writing)
            o.write.level = d[1].digitValue();
        else
            throw UsageError{QStringLiteral("unknown option %1 for %2").arg(d, o.commandName), o.command};
    }

    // Throws and so never returns: the first combination that does not fit is the one reported.
    // These checks come last because the options of a pair may be given in either order.
    const auto refuse = [&o](const QString& message) { throw UsageError{message, o.command}; };
    if (!o.encryption.isEmpty() && o.passwordFile.isEmpty() && !o.askPassword)
        refuse(QStringLiteral("--encryption needs --password or --password-file"));
    if (!o.encryption.isEmpty() && o.encryption != QLatin1String("aes256") && o.encryption != QLatin1String("aes192")
        && o.encryption != QLatin1String("aes128") && o.encryption != QLatin1String("zipcrypto"))
        refuse(QStringLiteral("unknown encryption %1 (aes256, aes192, aes128 or zipcrypto)").arg(o.encryption));
    if (o.askPassword && !o.passwordFile.isEmpty())
        refuse(QStringLiteral("--password and --password-file exclude each other"));
    // stripComponents can stand for "given" here, as the option takes no value below 1.
    if (o.toStdout && (o.junkPaths || o.stripComponents || o.directoryGiven))
        refuse(QStringLiteral("--stdout writes content only: -j, --strip-components, -d and -C do not go with it"));
    // Ask means that neither --overwrite nor --keep was given.
    if (o.toStdout && o.existing != ExistingFiles::Ask)
        refuse(QStringLiteral("--stdout replaces no file: --overwrite and --keep do not go with it"));
    if (o.junkPaths && o.stripComponents)
        refuse(QStringLiteral("-j and --strip-components exclude each other"));
    if (o.verbose && o.namesOnly)
        refuse(QStringLiteral("-v and -1 exclude each other"));
    // Level 0 goes with the store method, since both ask for no compression; 1 to 9 contradict it.
    // The next check is the reverse for lzma.
    if (o.write.level > 0 && o.write.method == QLatin1String("store"))
        refuse(QStringLiteral("--method store takes no level: -%1 compresses").arg(o.write.level));
    if (o.write.level == 0 && o.write.method == QLatin1String("lzma"))
        refuse(QStringLiteral("-0 stores, --method lzma compresses: choose one"));
    if (o.command == Command::Delete && !o.include.isEmpty())
        refuse(QStringLiteral("delete takes its patterns as words: delete ARCHIVE PATTERN..."));
    if (o.directoryGiven && o.directory.isEmpty())
        refuse(QStringLiteral("-C and -d need a directory"));
    return o;
}

// None gives the lines of all commands, for an error that came before the command was known.
QString shortUsage(Command command)
{
    static const struct {
        Command command;
        const char* line;
    } lines[] = {
        {Command::Create, "jovzip create ARCHIVE PATH... [-C DIR] [--include PAT] [--exclude PAT] [-0 .. -9]\n"
                          "              [--method deflate|lzma|store] [--store PAT] [--symlinks]\n"
                          "              [--password | --password-file FILE] [--encryption CIPHER] [--threads N]"},
        {Command::Add, "jovzip add ARCHIVE PATH... [the options of create]"},
        {Command::Update, "jovzip update ARCHIVE PATH... [the options of create]"},
        {Command::Delete, "jovzip delete ARCHIVE PATTERN... [--exclude PAT]"},
        {Command::Extract, "jovzip extract ARCHIVE [DIR] [PATTERN...] [-d DIR] [--exclude PAT] [-j | --strip-components N]\n"
                           "              [--overwrite | --keep] [--stdout] [--password | --password-file FILE]"},
        {Command::Test, "jovzip test ARCHIVE [PATTERN...] [--exclude PAT] [--password | --password-file FILE]"},
        {Command::List, "jovzip list ARCHIVE [PATTERN...] [--exclude PAT] [-v | -1]"},
    };
    QString out;
    // The first line printed gets "usage: " and the others seven blanks, the same width, so that
    // the commands line up.
    for (const auto& l : lines)
        if (command == Command::None || command == l.command)
            out += (out.isEmpty() ? QStringLiteral("usage: ") : QStringLiteral("       ")) + QLatin1String(l.line)
                   + QLatin1Char('\n');
    return out + QStringLiteral("jovzip --help shows every option.\n");
}
