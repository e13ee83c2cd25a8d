// Translation of the old engine's SQL dialect into SQLite's: a tokenizer and one pass over its
// tokens. The functions called in the output are registered by installFunctions (sqlfunctions.cpp).

#include "platform/db/sql.h"
#include "platform/runtime/error.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>

#include <sqlite3.h>

#include <vector>

namespace db {
namespace {

struct Token {
    enum Kind { Word, Bracketed, String, Number, DateLiteral, Symbol };
    Kind kind;
    QString text; // the word or symbol; the value of a string; the ISO form of a date
    bool spaceBefore;
};

[[noreturn]] void syntaxError(const QString &what, const QString &sql)
{
    throw VbError(QStringLiteral("Errore di sintassi %1 nell'espressione della query '%2'.").arg(what, sql), 3075);
}

bool isWordStart(QChar c)
{
    return c.isLetter() || c == u'_' || (c.unicode() >= 0x80 && !c.isSpace() && !c.isPunct() && !c.isSymbol());
}

bool isWordChar(QChar c)
{
    return isWordStart(c) || c.isDigit();
}

// "#m/d/yyyy#" or "#yyyy-mm-dd#", with an optional time: the ISO text, or empty when not a date.
QString dateLiteral(const QString &body)
{
    const QString s = body.trimmed();
    const qsizetype blank = s.indexOf(u' ');
    const QString datePart = blank < 0 ? s : s.left(blank);
    const QString timePart = blank < 0 ? QString() : s.mid(blank + 1).trimmed();
    int y, m, d;
    bool ok1, ok2, ok3;
    if (datePart.contains(u'/')) {
        const QStringList p = datePart.split(u'/');
        if (p.size() != 3)
            return {};
        m = p[0].toInt(&ok1);
        d = p[1].toInt(&ok2);
        y = p[2].toInt(&ok3);
        if (p[2].size() <= 2)
            y += y < 30 ? 2000 : 1900;
    } else {
        const QStringList p = datePart.split(u'-');
        if (p.size() != 3)
            return {};
        y = p[0].toInt(&ok1);
        m = p[1].toInt(&ok2);
        d = p[2].toInt(&ok3);
    }
    if (!ok1 || !ok2 || !ok3 || !QDate::isValid(y, m, d))
        return {};
    QString iso = QStringLiteral("%1-%2-%3").arg(y, 4, 10, QChar(u'0')).arg(m, 2, 10, QChar(u'0')).arg(d, 2, 10, QChar(u'0'));
    if (!timePart.isEmpty()) {
        const QTime t = QTime::fromString(timePart, timePart.count(u':') == 2 ? QStringLiteral("H:m:s") : QStringLiteral("H:m"));
        if (!t.isValid())
            return {};
        iso += t.toString(QStringLiteral(" HH:mm:ss"));
    }
    return iso;
}

std::vector<Token> tokenize(const QString &sql)
{
    std::vector<Token> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    bool space = false;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            space = true;
            ++i;
            continue;
        }
        Token t{Token::Symbol, {}, space};
        space = false;
        if (c == u'"' || c == u'\'') {
            // A string literal; the quote written twice stands for itself.
            t.kind = Token::String;
            ++i;
            for (;;) {
                if (i >= n)
                    syntaxError(QStringLiteral("(stringa non chiusa)"), sql);
                if (sql.at(i) == c) {
                    if (i + 1 < n && sql.at(i + 1) == c) {
                        t.text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += sql.at(i++);
            }
        } else if (c == u'[') {
            const qsizetype close = sql.indexOf(u']', i + 1);
            if (close < 0 || close == i + 1)
                syntaxError(QStringLiteral("(nome non chiuso)"), sql);
            t.kind = Token::Bracketed;
            t.text = sql.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == u'#') {
            const qsizetype close = sql.indexOf(u'#', i + 1);
            if (close < 0)
                syntaxError(QStringLiteral("(data non valida)"), sql);
            t.kind = Token::DateLiteral;
            t.text = dateLiteral(sql.mid(i + 1, close - i - 1));
            if (t.text.isEmpty())
                syntaxError(QStringLiteral("(data non valida)"), sql);
            i = close + 1;
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && sql.at(i + 1).isDigit())) {
            t.kind = Token::Number;
            const qsizetype start = i;
            while (i < n && sql.at(i).isDigit())
                ++i;
            if (i < n && sql.at(i) == u'.') {
                ++i;
                while (i < n && sql.at(i).isDigit())
                    ++i;
            }
            if (i < n && (sql.at(i) == u'e' || sql.at(i) == u'E')) {
                qsizetype j = i + 1;
                if (j < n && (sql.at(j) == u'+' || sql.at(j) == u'-'))
                    ++j;
                if (j < n && sql.at(j).isDigit()) {
                    i = j;
                    while (i < n && sql.at(i).isDigit())
                        ++i;
                }
            }
            t.text = sql.mid(start, i - start);
        } else if (isWordStart(c)) {
            t.kind = Token::Word;
            const qsizetype start = i;
            while (i < n && isWordChar(sql.at(i)))
                ++i;
            if (i < n && sql.at(i) == u'$') // Mid$, UCase$ ...
                ++i;
            t.text = sql.mid(start, i - start);
        } else {
            static const QString twoChar[] = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">=")};
            for (const QString &op : twoChar)
                if (sql.mid(i, 2) == op)
                    t.text = op;
            if (t.text.isEmpty()) {
                if (!QStringLiteral("=<>+-*/(),.;&?").contains(c))
                    syntaxError(QStringLiteral("(carattere inatteso '%1')").arg(c), sql);
                t.text = c;
            }
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    return out;
}

struct Function {
    const char *sqlName;
    bool textResult; // its result compares and sorts by the text collation
};

const QHash<QString, Function> &functions()
{
    static const QHash<QString, Function> map = {
        {QStringLiteral("mid"), {"jetmid", true}},       {QStringLiteral("left"), {"jetleft", true}},
        {QStringLiteral("right"), {"jetright", true}},   {QStringLiteral("len"), {"jetlen", false}},
        {QStringLiteral("instr"), {"jetinstr", false}},  {QStringLiteral("ucase"), {"jetucase", true}},
        {QStringLiteral("lcase"), {"jetlcase", true}},   {QStringLiteral("ltrim"), {"ltrim", true}},
        {QStringLiteral("rtrim"), {"rtrim", true}},      {QStringLiteral("trim"), {"trim", true}},
        {QStringLiteral("asc"), {"jetasc", false}},      {QStringLiteral("abs"), {"abs", false}},
        {QStringLiteral("datevalue"), {"jetdatevalue", false}},
        {QStringLiteral("datediff"), {"jetdatediff", false}},
    };
    return map;
}

// Words of the old dialect that stay keywords; any other word is a name (or a function of SQLite's
// own, such as count or max).
const QSet<QString> &keywords()
{
    static const QSet<QString> set = {
        QStringLiteral("SELECT"), QStringLiteral("DISTINCT"), QStringLiteral("FROM"),   QStringLiteral("WHERE"),
        QStringLiteral("AND"),    QStringLiteral("OR"),       QStringLiteral("NOT"),    QStringLiteral("LIKE"),
        QStringLiteral("ORDER"),  QStringLiteral("GROUP"),    QStringLiteral("BY"),     QStringLiteral("HAVING"),
        QStringLiteral("ASC"),    QStringLiteral("DESC"),     QStringLiteral("INSERT"), QStringLiteral("INTO"),
        QStringLiteral("VALUES"), QStringLiteral("UPDATE"),   QStringLiteral("SET"),    QStringLiteral("DELETE"),
        QStringLiteral("IN"),     QStringLiteral("IS"),       QStringLiteral("NULL"),   QStringLiteral("BETWEEN"),
        QStringLiteral("AS"),     QStringLiteral("ON"),       QStringLiteral("JOIN"),   QStringLiteral("INNER"),
        QStringLiteral("LEFT"),   QStringLiteral("RIGHT"),    QStringLiteral("OUTER"),  QStringLiteral("UNION"),
        QStringLiteral("ALL"),    QStringLiteral("EXISTS"), QStringLiteral("LIMIT"),  QStringLiteral("OFFSET"),
    };
    return set;
}

QString quoteName(const QString &name)
{
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// A name that SQLite would read as a keyword (a field called "to") is quoted.
QString name(const QString &word)
{
    const QByteArray utf8 = word.toUtf8();
    return sqlite3_keyword_check(utf8.constData(), int(utf8.size())) ? quoteName(word) : word;
}

QString sqlString(const QString &value)
{
    QString q = value;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

class Translator
{
public:
    explicit Translator(const QString &sql) : m_sql(sql), m_tokens(tokenize(sql)) {}

    QString run()
    {
        for (size_t i = 0; i < m_tokens.size(); ++i) {
            const Token &t = m_tokens[i];
            switch (t.kind) {
            case Token::String:
                put(sqlString(t.text), t.spaceBefore);
                putCollation();
                break;
            case Token::DateLiteral: put(sqlString(t.text), t.spaceBefore); break;
            case Token::Number: put(t.text, t.spaceBefore); break;
            case Token::Bracketed: put(quoteName(t.text), t.spaceBefore); break;
            case Token::Symbol: symbol(t); break;
            case Token::Word: i = word(i); break;
            }
        }
        endSortLists(-1);
        return joined();
    }

private:
    struct Piece {
        QString text;
        bool space;
        bool sortKeyword; // ASC or DESC closing a sort term
    };
    struct SortList {
        int depth;
        size_t termStart; // first piece of the current term
    };

    void put(const QString &text, bool space, bool sortKeyword = false)
    {
        m_out.push_back({text, space, sortKeyword});
    }

    void putCollation()
    {
        put(QStringLiteral("COLLATE"), true);
        put(QString::fromLatin1(kTextCollation), true);
    }

    bool symbolAt(size_t i, const char *s) const
    {
        return i < m_tokens.size() && m_tokens[i].kind == Token::Symbol && m_tokens[i].text == QLatin1String(s);
    }

    bool wordAt(size_t i, const char *upper) const
    {
        return i < m_tokens.size() && m_tokens[i].kind == Token::Word
            && m_tokens[i].text.compare(QLatin1String(upper), Qt::CaseInsensitive) == 0;
    }

    void symbol(const Token &t)
    {
        if (t.text == u'(') {
            ++m_depth;
            m_parens.push_back(m_textCallPending);
            m_textCallPending = false;
            put(t.text, t.spaceBefore);
        } else if (t.text == u')') {
            endSortLists(m_depth);
            --m_depth;
            const bool textCall = !m_parens.empty() && m_parens.back();
            if (!m_parens.empty())
                m_parens.pop_back();
            put(t.text, t.spaceBefore);
            if (textCall)
                putCollation();
        } else if (t.text == u',' && !m_sort.empty() && m_sort.back().depth == m_depth) {
            closeSortTerm();
            put(t.text, t.spaceBefore);
            m_sort.back().termStart = m_out.size();
        } else if (t.text == u';') {
            endSortLists(m_depth);
            put(t.text, t.spaceBefore);
        } else if (t.text == u'&') {
            put(QStringLiteral("||"), t.spaceBefore);
        } else {
            put(t.text, t.spaceBefore);
        }
    }

    // Handles the word at i; answers the index of the last token it used.
    size_t word(size_t i)
    {
        const Token &t = m_tokens[i];
        const QString upper = t.text.toUpper();
        const bool call = symbolAt(i + 1, "(");

        if (symbolAt(i - 1, ".")) { // table.field
            put(name(t.text), t.spaceBefore);
            return i;
        }
        if (call) {
            QString key = t.text.toLower();
            if (key.endsWith(u'$'))
                key.chop(1);
            const auto f = functions().constFind(key);
            if (f != functions().constEnd()) {
                put(QString::fromLatin1(f->sqlName), t.spaceBefore);
                m_textCallPending = f->textResult;
                return i;
            }
        }
        if (t.text.endsWith(u'$'))
            syntaxError(QStringLiteral("(funzione sconosciuta '%1')").arg(t.text), m_sql);

        if (upper == QLatin1String("TRUE") || upper == QLatin1String("FALSE")) {
            put(upper == QLatin1String("TRUE") ? QStringLiteral("-1") : QStringLiteral("0"), t.spaceBefore);
            return i;
        }
        if (upper == QLatin1String("MOD")) {
            put(QStringLiteral("%"), true);
            return i;
        }
        if (upper == QLatin1String("DISTINCTROW"))
            return i;
        if (upper == QLatin1String("DELETE")) {
            // "delete * from t", "delete t.* from t": SQLite wants "DELETE FROM t".
            put(QStringLiteral("DELETE"), t.spaceBefore);
            size_t j = i + 1;
            while (j < m_tokens.size() && !wordAt(j, "FROM"))
                ++j;
            if (j == m_tokens.size())
                syntaxError(QStringLiteral("(manca FROM)"), m_sql);
            return j - 1;
        }
        if ((upper == QLatin1String("ORDER") || upper == QLatin1String("GROUP")) && wordAt(i + 1, "BY")) {
            endSortLists(m_depth);
            put(t.text, t.spaceBefore);
            put(m_tokens[i + 1].text, m_tokens[i + 1].spaceBefore);
            m_sort.push_back({m_depth, m_out.size()});
            return i + 1;
        }
        if (upper == QLatin1String("HAVING") || upper == QLatin1String("UNION") || upper == QLatin1String("LIMIT"))
            endSortLists(m_depth);
        if (keywords().contains(upper)) {
            put(t.text, t.spaceBefore, upper == QLatin1String("ASC") || upper == QLatin1String("DESC"));
            return i;
        }
        if (call && !introducesTable(i - 1)) { // a function of SQLite's own (count, max, ...)
            put(t.text, t.spaceBefore);
            return i;
        }
        put(name(t.text), t.spaceBefore);
        return i;
    }

    bool introducesTable(size_t i) const
    {
        return wordAt(i, "INTO") || wordAt(i, "UPDATE") || wordAt(i, "FROM") || wordAt(i, "JOIN");
    }

    // Every ORDER BY and GROUP BY term sorts and groups by the text collation, also when it is a
    // function's result; numbers are unaffected.
    void closeSortTerm()
    {
        const SortList &s = m_sort.back();
        size_t end = m_out.size();
        if (end > s.termStart + 1 && m_out.back().sortKeyword)
            --end; // the collation goes before ASC or DESC
        if (end == s.termStart)
            return;
        if (end - s.termStart >= 2 && m_out[end - 1].text == QLatin1String(kTextCollation)
            && m_out[end - 2].text == QLatin1String("COLLATE"))
            return; // a text function's result, already collated
        const Piece collation[] = {{QStringLiteral("COLLATE"), true, false},
                                   {QString::fromLatin1(kTextCollation), true, false}};
        m_out.insert(m_out.begin() + std::ptrdiff_t(end), std::begin(collation), std::end(collation));
    }

    void endSortLists(int depth)
    {
        while (!m_sort.empty() && m_sort.back().depth >= depth) {
            closeSortTerm();
            m_sort.pop_back();
        }
    }

    static bool wordish(QChar c)
    {
        return c.isLetterOrNumber() || c == u'_' || c == u'\'' || c == u'"' || c.unicode() >= 0x80;
    }

    QString joined() const
    {
        QString r;
        for (const Piece &p : m_out) {
            if (p.text.isEmpty())
                continue;
            if (!r.isEmpty()) {
                const QChar last = r.back(), first = p.text.front();
                // Keep glued words apart ("'x' COLLATE JETTEXT and"), and never write "--" or "/*".
                if (p.space || (wordish(last) && wordish(first)) || (last == u'-' && first == u'-')
                    || (last == u'/' && first == u'*'))
                    r += u' ';
            }
            r += p.text;
        }
        return r;
    }

    const QString &m_sql;
    std::vector<Token> m_tokens;
    std::vector<Piece> m_out;
    std::vector<bool> m_parens; // per open parenthesis: the call of a function with a text result
    std::vector<SortList> m_sort;
    bool m_textCallPending = false;
    int m_depth = 0;
};

} // namespace

QString translateSql(const QString &sql)
{
    return Translator(sql).run();
}

QString translateCondition(const QString &condition)
{
    return Translator(condition).run();
}

} // namespace db
