/*
 * Tests names against shell-style patterns and tells which names a command's patterns and
 * exclusions choose. Selection::selects strips a directory's trailing '/' and asks its two
 * PatternLists; each compares wildcard-free patterns directly and hands the others to globMatch,
 * which leaves bracket sets to inSet. PatternList::matches also marks the patterns that matched,
 * and unmatched() reads those marks, so it tells something only after the names have gone through
 * matches().
 */
#include "patterns.h"

namespace {

// A set at pattern[at] (just after '['): whether c is in it, and where the set ends. A '['
// without its ']' is no set: *end stays -1 and the '[' is taken as it is.
bool inSet(const QString& pattern, int at, QChar c, int* end)
{
    *end = -1;
    int i = at;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == QLatin1Char('!') || pattern[i] == QLatin1Char('^'))) {
        negated = true;
        ++i;
    }
    bool found = false;
    // A ']' in first place, also after '!' or '^', is a member and not the end: "[]a]" holds ']'
    // and 'a'.
    bool first = true;
    const int n = pattern.size();
    // The scan goes on after a hit, because the caller needs the position behind the closing ']'.
    // For "[a-c]x" with at = 1, *end becomes 5, the index of 'x'.
    while (i < n) {
        if (pattern[i] == QLatin1Char(']') && !first) {
            *end = i + 1;
            return found != negated;
        }
        first = false;
        QChar low = pattern[i];
        if (low == QLatin1Char('\\') && i + 1 < n)
            low = pattern[++i];
        ++i;
        QChar high = low;
        // A '-' just before ']' makes no range, so "[a-]" holds 'a' and '-'.
        if (i + 1 < n && pattern[i] == QLatin1Char('-') && pattern[i + 1] != QLatin1Char(']')) {
            high = pattern[i + 1];
            i += 2;
            if (high == QLatin1Char('\\') && i < n)
                high = pattern[i++];
        }
        if (c >= low && c <= high)
            found = true;
    }
    return false;
}

} // namespace

// Iterative, with one point to go back to: the last '*' (any later '*' makes earlier ones
// irrelevant), so no pattern costs more than length x length.
bool globMatch(const QString& pattern, const QString& text)
{
    int p = 0, t = 0;
    // starP is the pattern position after the last '*', starT the text position where that star's
    // run currently ends; -1 means no star yet.
    int starP = -1, starT = -1;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const QChar c = pattern[p];
            if (c == QLatin1Char('*')) {
                starP = ++p;
                starT = t;
                continue;
            }
            if (c == QLatin1Char('?')) {
                ++p;
                ++t;
                continue;
            }
            if (c == QLatin1Char('[')) {
                int end;
                const bool in = inSet(pattern, p + 1, text[t], &end);
                if (end >= 0) {
                    if (in) {
                        p = end;
                        ++t;
                        continue;
                    }
                } else if (text[t] == c) {
                    ++p;
                    ++t;
                    continue;
                }
            } else {
                // A backslash at the very end of the pattern has nothing to escape and stands for
                // itself.
                QChar literal = c;
                int next = p + 1;
                if (c == QLatin1Char('\\') && p + 1 < pattern.size()) {
                    literal = pattern[p + 1];
                    next = p + 2;
                }
                if (text[t] == literal) {
                    p = next;
                    ++t;
                    continue;
                }
            }
        }
        if (starP < 0)
            return false;
        // The last star takes one more character and matching resumes behind it. "a*bc" on "abbc"
        // fails at the second 'b', sets t to 2 and then matches to the end.
        p = starP;
        t = ++starT;
    }
    // Stars left over when the text ends match the empty run; anything else left means no match.
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// The backslash counts too, so that an escaped pattern goes to globMatch, where the escape is
// resolved, and is not compared literally.
bool hasWildcards(const QString& word)
{
    for (QChar c : word)
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            return true;
    return false;
}

PatternList::PatternList(const QStringList& patterns, Anchoring anchoring) : m_anchoring(anchoring)
{
    for (const QString& p : patterns) {
        QString text = p;
        // A lone "/" is kept, so stripping never empties the text.
        while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
            text.chop(1);
        if (text.startsWith(QLatin1String("./")))
            text = text.mid(2);
        m_patterns.append({text, !hasWildcards(text)});
    }
}

// With Anywhere the name is retried behind each '/': ".git" meets "src/.git/config" as
// ".git/config".
bool PatternList::matchOne(const Pattern& p, const QString& name) const
{
    if (matchFrom(p, name))
        return true;
    if (m_anchoring == Anywhere)
        for (int slash = name.indexOf(QLatin1Char('/')); slash >= 0; slash = name.indexOf(QLatin1Char('/'), slash + 1))
            if (matchFrom(p, name.mid(slash + 1)))
                return true;
    return false;
}

bool PatternList::matchFrom(const Pattern& p, const QString& name) const
{
    // The character after the prefix must be '/', so "doc" takes "doc/a.txt" but not "docs/a.txt".
    if (p.literal)
        return name == p.text
               || (name.size() > p.text.size() && name.startsWith(p.text) && name[p.text.size()] == QLatin1Char('/'));
    if (globMatch(p.text, name))
        return true;
    // Tries the parent directories: "d*c" fails on "doc/a.txt" as a whole but matches its left
    // part "doc".
    for (int slash = name.indexOf(QLatin1Char('/')); slash > 0; slash = name.indexOf(QLatin1Char('/'), slash + 1))
        if (globMatch(p.text, name.left(slash)))
            return true;
    return false;
}

bool PatternList::matches(const QString& name) const
{
    bool any = false;
    // Once one pattern has matched, those already marked as used are skipped, since trying them
    // again could change nothing.
    for (const Pattern& p : m_patterns) {
        // Every pattern is tried, so that each one that matches something is known to.
        if ((!any || !p.used) && matchOne(p, name)) {
            p.used = true;
            any = true;
        }
    }
    return any;
}

bool PatternList::matchesWhole(const QString& name) const
{
    // A literal "doc" does not take "doc/a.txt" here, though "d*" does, as '*' crosses '/'.
    for (const Pattern& p : m_patterns)
        if (p.literal ? name == p.text : globMatch(p.text, name))
            return true;
    return false;
}

QStringList PatternList::unmatched() const
{
    QStringList out;
    for (const Pattern& p : m_patterns)
        if (!p.used)
            out << p.text;
    return out;
}

QString Selection::bare(const QString& name)
{
    QString n = name;
    while (n.size() > 1 && n.endsWith(QLatin1Char('/')))
        n.chop(1);
    return n;
}

bool Selection::selects(const QString& name) const
{
    const QString n = bare(name);
    const bool directory = n.size() < name.size();
    const auto matches = [&](const PatternList& list) {
        return list.matches(n) || (directory && list.matches(n + QLatin1Char('/')));
    };
    return (m_patterns.isEmpty() || matches(m_patterns)) && !matches(m_excludes);
}
