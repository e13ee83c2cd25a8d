// Reads the outline of a SELECT (already in SQLite's dialect) to tell whether its rows come from one
// table, so that the recordset can take their ids instead of copying their values.

#include "platform/db/engine_p.h"

namespace db::detail {

namespace {

// One token of the scan; start and end are offsets into the scanned text, end one past the last
// character, so the written form of a token is always recoverable with mid(start, end - start).
struct Tok {
    enum Kind { Word, QuotedId, String, Number, Punct } kind;
    int start;
    int end;
    QString word;  // lower-case text of a Word, unquoted name of a QuotedId, the text of a Punct
    int depth;     // parenthesis depth at the token
};

// Any code unit at or above 0x80 starts a name, so every non-ASCII character, letter or not, is
// read as part of a name.
bool isIdStart(QChar c)
{
    return c.isLetter() || c == u'_' || c.unicode() >= 0x80;
}

bool isIdPart(QChar c)
{
    return isIdStart(c) || c.isDigit() || c == u'$';
}

std::vector<Tok> tokenize(const QString &s)
{
    std::vector<Tok> out;
    const int n = int(s.size());
    int i = 0;
    int depth = 0;
    // An unclosed quote runs to the end of the text, and the token then ends at n.
    auto closeQuote = [&](QChar q, int from) {  // index after the closing quote (doubled = escape)
        int j = from + 1;
        while (j < n) {
            if (s[j] == q) {
                if (j + 1 < n && s[j + 1] == q) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    };
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // A "--" comment is dropped up to its newline, which the next round skips as a blank.
        if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
            while (i < n && s[i] != u'\n')
                ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            const int e = int(s.indexOf(QLatin1String("*/"), i + 2));
            i = e < 0 ? n : e + 2;
            continue;
        }
        // By default a token is one punctuation character, carrying the depth before any
        // parenthesis it opens.
        Tok t{Tok::Punct, i, i + 1, QString(), depth};
        if (c == u'\'') {
            t.kind = Tok::String;
            t.end = closeQuote(c, i);
        } else if (c == u'"' || c == u'`' || c == u'[') {
            t.kind = Tok::QuotedId;
            t.end = closeQuote(c == u'[' ? QChar(u']') : c, i);
            // The inner text lies between the opening and closing quote, and a doubled close
            // stands for one. Example: "[a]]b]" ends at 6, inner is "a]]b", the name is "a]b".
            QString inner = s.mid(i + 1, t.end - i - 2);
            const QChar close = c == u'[' ? QChar(u']') : c;
            inner.replace(QString(2, close), QString(close));
            t.word = inner;
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
            t.kind = Tok::Number;
            int j = i;
            // Letters, dots and underscores stay inside a number, and a sign only right after e or
            // E: "1e-5" is one token, "1-5" three.
            while (j < n && (s[j].isLetterOrNumber() || s[j] == u'.' || s[j] == u'_'
                             || ((s[j] == u'+' || s[j] == u'-') && j > i
                                 && (s[j - 1] == u'e' || s[j - 1] == u'E'))))
                ++j;
            t.end = j;
        } else if (isIdStart(c)) {
            t.kind = Tok::Word;
            int j = i;
            while (j < n && isIdPart(s[j]))
                ++j;
            t.end = j;
            // Lower-cased for the keyword checks; callers wanting the written case take it from
            // start and end.
            t.word = s.mid(i, j - i).toLower();
        } else {
            // Only these pairs become one token; any other character, such as ".", "," or "*", is
            // a token of its own.
            static const char *two[] = {"||", "<=", ">=", "<>", "!=", "==", "<<", ">>"};
            for (const char *op : two) {
                if (i + 1 < n && s[i] == QLatin1Char(op[0]) && s[i + 1] == QLatin1Char(op[1])) {
                    t.end = i + 2;
                    break;
                }
            }
            t.word = s.mid(i, t.end - i);
            // "(" keeps the outer depth and ")" takes the depth after closing, so both parentheses
            // of a pair carry the level outside them and the tokens between carry one more.
            if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                --depth;
                t.depth = depth;
            }
        }
        out.push_back(t);
        i = t.end;
    }
    return out;
}

bool isWord(const Tok &t, const char *w)
{
    return t.kind == Tok::Word && t.word == QLatin1String(w);
}

bool isName(const Tok &t)
{
    return t.kind == Tok::Word || t.kind == Tok::QuotedId;
}

bool isClauseWord(const QString &w)
{
    static const QStringList words = {
        QStringLiteral("where"),     QStringLiteral("order"),    QStringLiteral("group"),
        QStringLiteral("having"),    QStringLiteral("limit"),    QStringLiteral("join"),
        QStringLiteral("inner"),     QStringLiteral("left"),     QStringLiteral("right"),
        QStringLiteral("full"),      QStringLiteral("cross"),    QStringLiteral("natural"),
        QStringLiteral("outer"),     QStringLiteral("on"),       QStringLiteral("using"),
        QStringLiteral("union"),     QStringLiteral("intersect"), QStringLiteral("except"),
        QStringLiteral("window"),    QStringLiteral("indexed"),  QStringLiteral("not"),
        QStringLiteral("as"),
    };
    return words.contains(w);
}

}  // namespace

// Answers the name when the text is exactly one name token: a plain word in its written case, a
// quoted one unquoted. Example: " [Order Details] " gives "Order Details", while "a.b", "" or a
// comment alone give an empty string.
QString bareIdentifier(const QString &text)
{
    const std::vector<Tok> t = tokenize(text);
    if (t.size() != 1 || !isName(t[0]))
        return QString();
    return t[0].kind == Tok::Word ? text.mid(t[0].start, t[0].end - t[0].start) : t[0].word;
}

// Walks the select list up to the first FROM outside parentheses, noting aggregates, window calls
// and whether the list is plain columns, then reads the table and its alias, then scans the rest
// at depth 0 for joins, grouping, compounds, ORDER BY and LIMIT. Any early return hands back the
// shape as default-constructed.
SelectShape analyzeSelect(const QString &sqlIn)
{
    SelectShape shape;
    QString sql = sqlIn.trimmed();
    // Trailing semicolons are cut so that they do not end up in the tail.
    while (sql.endsWith(u';'))
        sql.chop(1);
    const std::vector<Tok> t = tokenize(sql);
    const int n = int(t.size());
    // The shortest acceptable statement, "select a from t", is four tokens.
    if (n < 4 || !isWord(t[0], "select"))
        return shape;
    int i = 1;
    if (isWord(t[i], "distinct")) {
        shape.distinct = true;
        ++i;
    } else if (isWord(t[i], "all")) {
        ++i;
    }
    const int listStart = i;
    bool aggregate = false;
    bool plain = true;
    bool expectName = true;  // plain-column check: name, [. name|*], then "," or FROM
    int from = -1;
    for (; i < n; ++i) {
        const Tok &k = t[i];
        if (k.depth == 0 && isWord(k, "from")) {
            from = i;
            break;
        }
        // A known aggregate name followed by "(" counts at any depth, and so does OVER.
        if (k.kind == Tok::Word && i + 1 < n && t[i + 1].word == QLatin1String("(")) {
            static const QStringList agg = {QStringLiteral("count"), QStringLiteral("sum"),
                                            QStringLiteral("avg"),   QStringLiteral("min"),
                                            QStringLiteral("max"),   QStringLiteral("total"),
                                            QStringLiteral("group_concat")};
            if (agg.contains(k.word))
                aggregate = true;
        }
        if (isWord(k, "over"))
            aggregate = true;
        // plain columns: a, b, t.c, *, t.*
        if (expectName) {
            // Plain-column check, traced on "a, t.c, *": a name clears expectName, "," sets it,
            // "." followed by a name or "*" skips that token, and anything else, such as "+" or
            // the "(" of a call, makes the list not plain.
            if (isName(k) || k.word == QLatin1String("*"))
                expectName = false;
            else
                plain = false;
        } else if (k.word == QLatin1String(".") && i + 1 < n
                   && (isName(t[i + 1]) || t[i + 1].word == QLatin1String("*"))) {
            ++i;
        } else if (k.word == QLatin1String(",")) {
            expectName = true;
        } else {
            plain = false;
        }
    }
    // No FROM, an empty select list, or FROM as the last token leaves the default shape.
    if (from < 0 || from == listStart || from + 1 >= n)
        return shape;
    shape.selectList = sql.mid(t[listStart].start, t[from - 1].end - t[listStart].start);
    int j = from + 1;
    const Tok &tableTok = t[j];
    // A subquery, or a clause word right after FROM, is not a table.
    if (!isName(tableTok) || (tableTok.kind == Tok::Word && isClauseWord(tableTok.word)))
        return shape;
    if (j + 1 < n && t[j + 1].word == QLatin1String("."))
        return shape;  // schema-qualified tables are copied, not keyed
    // table is the bare name, while qualifier keeps the text as written, quotes included, until an
    // alias replaces it.
    shape.table = tableTok.kind == Tok::Word ? sql.mid(tableTok.start, tableTok.end - tableTok.start)
                                             : tableTok.word;
    shape.qualifier = sql.mid(tableTok.start, tableTok.end - tableTok.start);
    int exprEnd = tableTok.end;
    ++j;
    if (j < n && isWord(t[j], "as") && j + 1 < n && isName(t[j + 1])) {
        shape.qualifier = sql.mid(t[j + 1].start, t[j + 1].end - t[j + 1].start);
        exprEnd = t[j + 1].end;
        j += 2;
    } else if (j < n && isName(t[j]) && !(t[j].kind == Tok::Word && isClauseWord(t[j].word))) {
        shape.qualifier = sql.mid(t[j].start, t[j].end - t[j].start);
        exprEnd = t[j].end;
        ++j;
    }
    shape.tableExpr = sql.mid(tableTok.start, exprEnd - tableTok.start);
    // fromTail and limitPos are measured from the table token, not from FROM. Example: in "select
    // a from t limit 5" the table is at 14 and LIMIT at 16, so limitPos is 2 and fromTail is "t
    // limit 5".
    const int tailStart = tableTok.start;
    bool single = true;
    // Only WHERE, ORDER or LIMIT, or nothing at all, may follow the table and its alias.
    if (j < n && !(isWord(t[j], "where") || isWord(t[j], "order") || isWord(t[j], "limit")))
        single = false;  // a join, a comma, GROUP BY, INDEXED BY...
    bool inOrderBy = false;
    bool termStart = false;
    for (int k = j; k < n; ++k) {
        const Tok &x = t[k];
        // Tokens inside parentheses, such as a subquery in WHERE, do not change the shape.
        if (x.depth != 0)
            continue;
        // Commas separate ORDER BY terms; any other comma at depth 0 means more than one source.
        if (x.word == QLatin1String(",") && !inOrderBy) {
            single = false;
        } else if (x.kind == Tok::Word) {
            if (x.word == QLatin1String("join") || x.word == QLatin1String("group")
                || x.word == QLatin1String("having") || x.word == QLatin1String("window")) {
                single = false;
            } else if (x.word == QLatin1String("union") || x.word == QLatin1String("intersect")
                       || x.word == QLatin1String("except")) {
                single = false;
                shape.compound = true;
            } else if (x.word == QLatin1String("order") && k + 1 < n && isWord(t[k + 1], "by")) {
                shape.hasOrderBy = true;
                inOrderBy = true;
                termStart = true;
                ++k;
                continue;
            } else if (x.word == QLatin1String("limit")) {
                shape.limitPos = x.start - tailStart;
                inOrderBy = false;
            }
        }
        if (inOrderBy) {
            // A term that starts with a number, as in "order by 2" or "order by a, 1", sets
            // orderByNumber.
            if (termStart && x.kind == Tok::Number)
                shape.orderByNumber = true;
            termStart = x.word == QLatin1String(",");
        }
    }
    shape.fromTail = sql.mid(tailStart);
    // A list ending on a dangling comma leaves expectName set and is not plain.
    shape.plainColumns = plain && !expectName;
    shape.singleTable = single && !aggregate && !shape.distinct;
    return shape;
}

}  // namespace db::detail
