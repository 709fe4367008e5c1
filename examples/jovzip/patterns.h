#pragma once
// Choosing entries and files by name: shell-style patterns over the whole name, as unzip and
// bsdtar match them. '*' matches any run of characters, '/' included; '?' one character;
// [abc], [a-z] one of a set, [!...] or [^...] one outside it; '\' takes the next character as
// it is. Case counts.
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

bool globMatch(const QString& pattern, const QString& text);

// Whether a word has pattern characters; a word without them names one entry or file.
bool hasWildcards(const QString& word);

// A list of patterns. A pattern matches a name when it matches the whole name (a directory's
// trailing '/' aside) or the name of a directory it lies in: "doc" and "d*c" match doc/,
// doc/a.txt and doc/sub/b.txt, as bsdtar matches them. Patterns that match anywhere (the
// exclusions, as tar's) also match from any '/' on: ".git" matches src/.git/config. Each
// pattern remembers whether it matched anything, for "no entry matches PATTERN".
class PatternList {
public:
    enum Anchoring { FromStart, Anywhere };

    PatternList() = default;
    explicit PatternList(const QStringList& patterns, Anchoring anchoring = FromStart);

    bool isEmpty() const { return m_patterns.isEmpty(); }
    bool matches(const QString& name) const; // records the patterns that matched
    bool matchesWhole(const QString& name) const; // the whole name only, nothing recorded
    QStringList unmatched() const;

private:
    struct Pattern {
        QString text;  // without a trailing '/'
        bool literal;  // no wildcard: compared, not matched
        mutable bool used = false;
    };
    bool matchOne(const Pattern& p, const QString& name) const;
    bool matchFrom(const Pattern& p, const QString& name) const;

    QVector<Pattern> m_patterns;
    Anchoring m_anchoring = FromStart;
};

// What a command works on: the names chosen by patterns (all names when there are none) less
// those an exclusion matches.
class Selection {
public:
    Selection(const QStringList& patterns, const QStringList& excludes)
        : m_patterns(patterns), m_excludes(excludes, PatternList::Anywhere)
    {
    }
    bool choosesAll() const { return m_patterns.isEmpty() && m_excludes.isEmpty(); }
    bool hasPatterns() const { return !m_patterns.isEmpty(); }
    // name as stored: a directory's ends in '/', and a pattern may match it with or without
    // ('sub/*' matches sub/ itself, as in zip and unzip; 'sub' does too).
    bool selects(const QString& name) const;
    QStringList unmatchedPatterns() const { return m_patterns.unmatched(); }

    static QString bare(const QString& name);

private:
    PatternList m_patterns;
    PatternList m_excludes;
};
