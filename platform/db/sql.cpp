// Translation of the old engine's SQL dialect into SQLite's: a tokenizer and one pass over its
// tokens. The functions called in the output are registered by installFunctions (sqlfunctions.cpp).

#include "platform/db/sql.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/error.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace db {
namespace {

struct Token {
    enum Kind { Word, Bracketed, String, Number, DateLiteral, Symbol };
    Kind kind;
    QString text; // the word or symbol; the value of a string; the ISO form of a date
    bool spaceBefore;
    qsizetype at = 0, end = 0;  // where it stands in the text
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
        y = vb::FullYear(y, int(p[2].trimmed().size()));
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
        t.at = i;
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
            // A name in brackets; "]]" inside stands for one "]" (see db::tableSource).
            t.kind = Token::Bracketed;
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    syntaxError(QStringLiteral("(nome non chiuso)"), sql);
                if (sql.at(j) == u']') {
                    if (j + 1 < n && sql.at(j + 1) == u']') {
                        t.text += u']';
                        j += 2;
                        continue;
                    }
                    break;
                }
                t.text += sql.at(j++);
            }
            if (t.text.isEmpty())
                syntaxError(QStringLiteral("(nome non chiuso)"), sql);
            i = j + 1;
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
        t.end = i;
        out.push_back(std::move(t));
    }
    return out;
}

struct Function {
    const char *sqlName;
    bool textResult; // its result compares and sorts by the text collation
    bool dateResult; // its result is a date (ISO text)
};

const QHash<QString, Function> &functions()
{
    static const QHash<QString, Function> map = {
        {QStringLiteral("mid"), {"jetmid", true, false}},       {QStringLiteral("left"), {"jetleft", true, false}},
        {QStringLiteral("right"), {"jetright", true, false}},   {QStringLiteral("len"), {"jetlen", false, false}},
        {QStringLiteral("instr"), {"jetinstr", false, false}},  {QStringLiteral("ucase"), {"jetucase", true, false}},
        {QStringLiteral("lcase"), {"jetlcase", true, false}},   {QStringLiteral("ltrim"), {"ltrim", true, false}},
        {QStringLiteral("rtrim"), {"rtrim", true, false}},      {QStringLiteral("trim"), {"trim", true, false}},
        {QStringLiteral("asc"), {"jetasc", false, false}},      {QStringLiteral("abs"), {"abs", false, false}},
        {QStringLiteral("datevalue"), {"jetdatevalue", false, true}},
        {QStringLiteral("datediff"), {"jetdatediff", false, false}},
        // the aggregates both engines know
        {QStringLiteral("count"), {"count", false, false}},     {QStringLiteral("sum"), {"sum", false, false}},
        {QStringLiteral("avg"), {"avg", false, false}},         {QStringLiteral("min"), {"min", false, false}},
        {QStringLiteral("max"), {"max", false, false}},
    };
    return map;
}

// Words of the old dialect that stay keywords; any other word is a name.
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

// Words that give a truth value: in a value (a select list, a function's argument, a value written)
// the old engine gives -1 for true.
const QSet<QString> &truthWords()
{
    static const QSet<QString> set = {QStringLiteral("AND"), QStringLiteral("OR"),      QStringLiteral("NOT"),
                                      QStringLiteral("LIKE"), QStringLiteral("IS"),     QStringLiteral("IN"),
                                      QStringLiteral("BETWEEN"), QStringLiteral("EXISTS")};
    return set;
}

bool isComparison(const QString &s)
{
    return s == u"=" || s == u"<>" || s == u"<" || s == u">" || s == u"<=" || s == u">=";
}

// Words that end an expression on their level.
const QSet<QString> &clauseWords()
{
    static const QSet<QString> set = {
        QStringLiteral("SELECT"), QStringLiteral("DISTINCT"), QStringLiteral("ALL"),   QStringLiteral("FROM"),
        QStringLiteral("AS"),     QStringLiteral("WHERE"),    QStringLiteral("SET"),   QStringLiteral("ORDER"),
        QStringLiteral("GROUP"),  QStringLiteral("BY"),       QStringLiteral("HAVING"), QStringLiteral("LIMIT"),
        QStringLiteral("OFFSET"), QStringLiteral("UNION"),    QStringLiteral("ON"),    QStringLiteral("VALUES"),
        QStringLiteral("ASC"),    QStringLiteral("DESC"),     QStringLiteral("JOIN"),  QStringLiteral("INTO"),
    };
    return set;
}

// A name that SQLite would read as a keyword (a field called "to") is quoted, and so is one that is
// not a plain word (a table named with a quote or a bracket).
QString name(const QString &word)
{
    const QByteArray utf8 = word.toUtf8();
    bool plain = !word.isEmpty() && !word.front().isDigit();
    for (QChar c : word)
        plain = plain && (c.isLetterOrNumber() || c == u'_' || c.unicode() >= 0x80);
    return !plain || sqlite3_keyword_check(utf8.constData(), int(utf8.size())) ? quoteId(word) : word;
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
    Translator(const QString &sql, const Schema &schema)
        : m_sql(sql), m_tokens(tokenize(sql)), m_names(schema.names), m_fields(schema.fields)
    {
        m_ctx.push_back(Ctx::Other);
    }

    QString run()
    {
        for (size_t i = 0; i < m_tokens.size(); ++i) {
            const Token &t = m_tokens[i];
            switch (t.kind) {
            case Token::String:
                put(sqlString(t.text), t.spaceBefore);
                putCollation();
                break;
            case Token::DateLiteral:
                put(sqlString(t.text), t.spaceBefore);
                m_out.back().date = true;
                break;
            case Token::Number: put(t.text, t.spaceBefore); break;
            case Token::Bracketed: putName(t.text, t.spaceBefore, i); break;
            case Token::Symbol:
                if (t.text == u';') {
                    // One statement per call: after its end only blanks (or more ";") may follow.
                    for (size_t j = i + 1; j < m_tokens.size(); ++j)
                        if (!(m_tokens[j].kind == Token::Symbol && m_tokens[j].text == u';'))
                            throw VbError(QStringLiteral("Caratteri trovati dopo la fine dell'istruzione SQL."), 3142);
                    i = m_tokens.size();
                    break;
                }
                symbol(i);
                break;
            case Token::Word: i = word(i); break;
            }
        }
        endSortLists(-1);
        refuseDateArithmetic();
        rewriteConcatenations();
        rewriteTruthValues();
        checkWrites();
        return joined();
    }

private:
    // What the expressions at one parenthesis level are: values (the select list, a function's
    // arguments, the values written), conditions, or neither (table lists, column lists).
    enum class Ctx { Other, Value, Condition, SelectList, SetList, ColumnList };

    struct Piece {
        QString text;
        bool space;
        bool sortKeyword = false; // ASC or DESC closing a sort term
        int depth = 0;            // parenthesis level; a parenthesis has the level outside it
        bool concat = false;      // the old "&"
        bool truth = false;       // a comparison or logical operator in a value
        bool assign = false;      // the "=" of "SET field = value"
        bool date = false;        // a date operand (literal, date field, datevalue(...))
        int store = -1;           // "=" of SET: the field written; "(" of VALUES or SELECT of INSERT: 0
        QString source;           // a table named after FROM: its name as stored
    };
    struct SortList {
        int depth;
        size_t termStart; // first piece of the current term
    };

    void put(const QString &text, bool space, bool sortKeyword = false)
    {
        Piece p{text, space, sortKeyword};
        p.depth = m_depth;
        m_out.push_back(p);
    }

    void putCollation()
    {
        put(QStringLiteral("COLLATE"), true);
        put(QString::fromLatin1(kTextCollation), true);
    }

    Ctx ctx() const { return m_ctx.back(); }
    bool valueCtx() const
    {
        return ctx() == Ctx::Value || ctx() == Ctx::SelectList || (ctx() == Ctx::SetList && !m_expectAssign);
    }
    void setCtx(Ctx c) { m_ctx.back() = c; }

    // A table or field name: as the database stores it (so that a name written with another case
    // of an accented letter is found), and a text field of an archive made elsewhere, whose column
    // lacks the text collation, compares by it all the same.
    void putName(const QString &written, bool space, size_t i)
    {
        NameInfo info;
        const bool known = m_names && m_names(written, info);
        const QString stored = known ? info.stored : written;
        put(name(stored), space);
        if (wordAt(i - 1, "FROM"))
            m_out.back().source = stored;
        if (wordAt(i - 1, "UPDATE") || wordAt(i - 1, "INTO")) {
            m_target = stored;
            m_insert = wordAt(i - 1, "INTO");
        } else if (ctx() == Ctx::ColumnList) {
            m_targetColumns << stored;
        } else if (ctx() == Ctx::SetList && m_expectAssign) {
            m_setColumn = stored;
        }
        if (!known)
            return;
        m_out.back().date = info.date;
        if (!info.plainText || symbolAt(i + 1, ".") || introducesTable(i - 1) || wordAt(i - 1, "AS"))
            return;
        const Ctx c = ctx();
        if (c == Ctx::ColumnList || (c == Ctx::SetList && m_expectAssign))
            return;
        if (c == Ctx::SelectList) {
            // a plain column of the select list keeps its name; DISTINCT compares it by the collation
            const size_t before = i >= 2 && symbolAt(i - 1, ".") ? i - 3 : i - 1;  // before "t." too
            const bool alone = (symbolAt(i + 1, ",") || wordAt(i + 1, "FROM"))
                && (symbolAt(before, ",") || wordAt(before, "DISTINCT"));
            if (!m_distinct || !alone)
                return;
            putCollation();
            put(QStringLiteral("AS"), true);
            put(name(info.stored), true);
            return;
        }
        putCollation();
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

    void symbol(size_t i)
    {
        const Token &t = m_tokens[i];
        if (t.text == u'(') {
            const bool call = m_callPending;
            const bool inside = ctx() == Ctx::Condition || ctx() == Ctx::Value || ctx() == Ctx::SelectList
                || ctx() == Ctx::SetList;
            Ctx inner = Ctx::Other;
            if (call || wordAt(i - 1, "VALUES") || wordAt(i - 1, "IN"))
                inner = Ctx::Value;
            else if (m_columnListNext)
                inner = Ctx::ColumnList;
            else if (inside)
                inner = ctx() == Ctx::Condition ? Ctx::Condition : Ctx::Value;
            m_columnListNext = false;
            m_callPending = false;
            put(t.text, t.spaceBefore);
            if (wordAt(i - 1, "VALUES") && m_insert)
                m_out.back().store = 0;
            ++m_depth;
            m_ctx.push_back(inner);
            m_parens.push_back({m_textCallPending, m_dateCallPending});
            m_textCallPending = false;
            m_dateCallPending = false;
        } else if (t.text == u')') {
            endSortLists(m_depth);
            if (m_depth == 0)
                syntaxError(QStringLiteral("(parentesi non aperta)"), m_sql);
            --m_depth;
            m_ctx.pop_back();
            const Paren p = m_parens.empty() ? Paren{} : m_parens.back();
            if (!m_parens.empty())
                m_parens.pop_back();
            put(t.text, t.spaceBefore);
            m_out.back().date = p.dateCall;
            if (p.textCall)
                putCollation();
        } else if (t.text == u',' && !m_sort.empty() && m_sort.back().depth == m_depth) {
            closeSortTerm();
            put(t.text, t.spaceBefore);
            m_sort.back().termStart = m_out.size();
        } else if (t.text == u'&') {
            put(QStringLiteral("||"), t.spaceBefore);
            m_out.back().concat = true;
        } else {
            if (t.text == u',' && ctx() == Ctx::SetList)
                m_expectAssign = true;
            put(t.text, t.spaceBefore);
            if (ctx() == Ctx::SetList && m_expectAssign && t.text == u'=') {
                m_out.back().assign = true;
                m_out.back().store = storeIndex(m_setColumn);
                m_expectAssign = false;
            } else if (isComparison(t.text) && valueCtx()) {
                m_out.back().truth = true;
            }
        }
    }

    // Handles the word at i; answers the index of the last token it used.
    size_t word(size_t i)
    {
        const Token &t = m_tokens[i];
        const QString upper = t.text.toUpper();
        const bool call = symbolAt(i + 1, "(");

        if (symbolAt(i - 1, ".")) { // table.field
            putName(t.text, t.spaceBefore, i);
            return i;
        }
        if (call && !introducesTable(i - 1)) {
            QString key = t.text.toLower();
            if (key.endsWith(u'$'))
                key.chop(1);
            const auto f = functions().constFind(key);
            if (f != functions().constEnd()) {
                put(QString::fromLatin1(f->sqlName), t.spaceBefore);
                m_textCallPending = f->textResult;
                m_dateCallPending = f->dateResult;
                m_callPending = true;
                return i;
            }
            // A function the old engine knew and this layer does not is refused, never handed to
            // SQLite's function of the same name (format, replace...), which answers otherwise.
            if (!keywords().contains(upper))
                throw VbError(QStringLiteral("Funzione '%1' non definita nell'espressione.").arg(t.text), 3085);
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
            setCtx(Ctx::Value);
            put(t.text, t.spaceBefore);
            put(m_tokens[i + 1].text, m_tokens[i + 1].spaceBefore);
            m_sort.push_back({m_depth, m_out.size()});
            return i + 1;
        }
        if (upper == QLatin1String("HAVING") || upper == QLatin1String("UNION") || upper == QLatin1String("LIMIT"))
            endSortLists(m_depth);
        if (keywords().contains(upper)) {
            if (upper == QLatin1String("SELECT")) {
                setCtx(Ctx::SelectList);
                m_distinct = wordAt(i + 1, "DISTINCT");
                if (m_insert && m_depth == 0) {
                    put(t.text, t.spaceBefore);
                    m_out.back().store = 0;
                    return i;
                }
            } else if (upper == QLatin1String("FROM") || upper == QLatin1String("INTO") || upper == QLatin1String("UPDATE")
                       || upper == QLatin1String("LIMIT") || upper == QLatin1String("UNION")) {
                setCtx(Ctx::Other);
            } else if (upper == QLatin1String("WHERE") || upper == QLatin1String("ON") || upper == QLatin1String("HAVING")) {
                setCtx(Ctx::Condition);
            } else if (upper == QLatin1String("SET")) {
                setCtx(Ctx::SetList);
                m_expectAssign = true;
            }
            put(t.text, t.spaceBefore, upper == QLatin1String("ASC") || upper == QLatin1String("DESC"));
            if (truthWords().contains(upper) && valueCtx())
                m_out.back().truth = true;
            return i;
        }
        // "INSERT INTO t (a, b)": a list of columns follows the table
        if (wordAt(i - 1, "INTO") && call)
            m_columnListNext = true;
        putName(t.text, t.spaceBefore, i);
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
        Piece collate{QStringLiteral("COLLATE"), true};
        Piece name{QString::fromLatin1(kTextCollation), true};
        collate.depth = name.depth = m_out[end - 1].depth;
        m_out.insert(m_out.begin() + std::ptrdiff_t(end), {collate, name});
    }

    void endSortLists(int depth)
    {
        while (!m_sort.empty() && m_sort.back().depth >= depth) {
            closeSortTerm();
            m_sort.pop_back();
        }
    }

    // ---- rewriting of operators whose meaning differs between the engines ----

    bool isClauseWord(const Piece &p) const { return clauseWords().contains(p.text.toUpper()); }

    // Where the operand run of an operator at level d starting or ending at i ends, walking by step;
    // `stop` tells which pieces of level d end it.
    template <class Stop>
    size_t edge(size_t i, int d, int step, Stop stop) const
    {
        size_t j = i;
        for (;;) {
            const size_t next = j + size_t(step);
            if (step < 0 ? j == 0 : next >= m_out.size())
                return step < 0 ? j : m_out.size();
            const Piece &p = m_out[step < 0 ? j - 1 : next];
            if (p.depth < d || (p.depth == d && stop(p)))
                return step < 0 ? j : next;
            j = next;
        }
    }

    // Puts prefix before [from, to) and suffix after it; the pieces inside go one level down.
    void wrap(size_t from, size_t to, int d, const QStringList &prefix, const QStringList &suffix)
    {
        for (size_t k = from; k < to; ++k)
            ++m_out[k].depth;
        std::vector<Piece> after, before;
        for (const QString &s : suffix) {
            Piece p{s, false};
            p.depth = d;
            after.push_back(p);
        }
        for (const QString &s : prefix) {
            Piece p{s, false};
            p.depth = d;
            before.push_back(p);
        }
        if (!before.empty())
            before.front().space = m_out[from].space;
        m_out.insert(m_out.begin() + std::ptrdiff_t(to), after.begin(), after.end());
        m_out.insert(m_out.begin() + std::ptrdiff_t(from), before.begin(), before.end());
    }

    // The deepest piece flagged by `flag`, or npos.
    template <class Flag>
    size_t deepest(Flag flag) const
    {
        size_t best = std::string::npos;
        for (size_t k = 0; k < m_out.size(); ++k)
            if (flag(m_out[k]) && (best == std::string::npos || m_out[k].depth > m_out[best].depth))
                best = k;
        return best;
    }

    // "a & b & c": the old engine joins texts, a Null operand counting as the empty text (Null only
    // when all are Null); SQLite's "||" gives Null for any Null operand.
    void rewriteConcatenations()
    {
        const auto stop = [this](const Piece &p) {
            return p.text == u"," || p.assign || isComparison(p.text) || truthWords().contains(p.text.toUpper())
                || isClauseWord(p);
        };
        for (size_t at; (at = deepest([](const Piece &p) { return p.concat; })) != std::string::npos;) {
            const int d = m_out[at].depth;
            const size_t from = edge(at, d, -1, stop);
            const size_t to = edge(at, d, 1, stop);
            for (size_t k = from; k < to; ++k) {
                if (m_out[k].depth == d && m_out[k].concat) {
                    m_out[k].text = QStringLiteral(",");
                    m_out[k].concat = false;
                }
            }
            wrap(from, to, d, {QStringLiteral("jetconcat"), QStringLiteral("(")},
                 {QStringLiteral(")"), QStringLiteral("COLLATE"), QString::fromLatin1(kTextCollation)});
        }
    }

    // A truth value used as a value is -1 for true in the old engine, 1 in SQLite: the expression is
    // negated ("select (a = b)", "sum(tipo = 1)", "SET doppio = (x > 3)").
    void rewriteTruthValues()
    {
        const auto stop = [this](const Piece &p) { return p.text == u"," || p.assign || isClauseWord(p); };
        for (size_t at; (at = deepest([](const Piece &p) { return p.truth; })) != std::string::npos;) {
            const int d = m_out[at].depth;
            const size_t from = edge(at, d, -1, stop);
            const size_t to = edge(at, d, 1, stop);
            for (size_t k = from; k < to; ++k)
                if (m_out[k].depth == d)
                    m_out[k].truth = false;
            wrap(from, to, d, {QStringLiteral("-"), QStringLiteral("(")}, {QStringLiteral(")")});
        }
    }

    // ---- values written by UPDATE and INSERT ----

    // The target's fields, once.
    const std::vector<StoreField> &targetFields()
    {
        if (!m_targetFieldsRead) {
            m_targetFieldsRead = true;
            if (m_fields && !m_target.isEmpty())
                m_fields(m_target, m_targetFieldsList);
        }
        return m_targetFieldsList;
    }

    // Index of the target's field of that name, -1 when unknown or the counter.
    int storeIndex(const QString &column)
    {
        const auto &f = targetFields();
        for (size_t k = 0; k < f.size(); ++k)
            if (f[k].name.compare(column, Qt::CaseInsensitive) == 0)
                return f[k].counter ? -1 : int(k);
        return -1;
    }

    void wrapStore(size_t from, size_t to, int d, int field)
    {
        if (field < 0 || from >= to)
            return;
        const StoreField &f = targetFields()[size_t(field)];
        wrap(from, to, d, {QStringLiteral("jetstore"), QStringLiteral("(")},
             {QStringLiteral(","), QString::number(f.type), QStringLiteral(","), QString::number(f.size),
              QStringLiteral(","), f.allowZeroLength ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral(","),
              sqlString(f.name), QStringLiteral(")")});
    }

    // The "*" at `at` of "SELECT * FROM s [[AS] x] [WHERE ...]" becomes s's columns in their stored
    // order, and `items` those columns; left as it is when the source is not one table the
    // connection knows (a join, a list of tables, a subquery, a UNION).
    void expandStar(size_t at, int d, std::vector<std::pair<size_t, size_t>> &items)
    {
        size_t k = at + 1;
        const auto atLevel = [&](size_t i) { return i < m_out.size() && m_out[i].depth == d; };
        const auto isWord = [&](size_t i, const char *w) {
            return atLevel(i) && m_out[i].text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
        };
        if (!isWord(k, "FROM") || !atLevel(k + 1) || m_out[k + 1].source.isEmpty())
            return;
        const QString source = m_out[k + 1].source;
        k += 2;
        if (isWord(k, "AS"))
            k += 2;
        else if (atLevel(k) && !isClauseWord(m_out[k]) && m_out[k].text != u"," && m_out[k].text != u"(")
            ++k;  // an alias
        if (k < m_out.size()
            && !(isWord(k, "WHERE") || isWord(k, "ORDER") || isWord(k, "GROUP") || isWord(k, "HAVING")
                 || isWord(k, "LIMIT")))
            return;
        std::vector<StoreField> fields;
        if (!m_fields(source, fields) || fields.empty())
            return;
        std::vector<Piece> columns;
        items.clear();
        for (const StoreField &f : fields) {
            if (!columns.empty()) {
                Piece comma{QStringLiteral(","), false};
                comma.depth = d;
                columns.push_back(comma);
            }
            Piece column{quoteId(f.name), true};
            column.depth = d;
            items.emplace_back(at + columns.size(), at + columns.size() + 1);
            columns.push_back(column);
        }
        columns.front().space = m_out[at].space;
        m_out.erase(m_out.begin() + std::ptrdiff_t(at));
        m_out.insert(m_out.begin() + std::ptrdiff_t(at), columns.begin(), columns.end());
    }

    // Every value written goes through jetstore with its field, right to left so that the places
    // still to visit do not move.
    void checkWrites()
    {
        if (m_target.isEmpty() || !m_fields)
            return;
        std::vector<int> columns;  // by position in the written rows
        if (m_insert) {
            if (m_targetColumns.isEmpty()) {
                for (size_t k = 0; k < targetFields().size(); ++k)
                    columns.push_back(targetFields()[k].counter ? -1 : int(k));
            } else {
                for (const QString &c : std::as_const(m_targetColumns))
                    columns.push_back(storeIndex(c));
            }
        }
        const auto itemStop = [this](const Piece &p) { return p.text == u"," || p.assign || isClauseWord(p); };
        for (size_t at = m_out.size(); at-- > 0;) {
            const Piece p = m_out[at];
            if (p.store < 0)
                continue;
            if (p.assign) {
                wrapStore(at + 1, edge(at, p.depth, 1, itemStop), p.depth, p.store);
                continue;
            }
            // a row: the items of a VALUES list (one level in) or of the SELECT's list
            const int d = p.text == u"(" ? p.depth + 1 : p.depth;
            size_t start = at + 1;
            while (start < m_out.size() && m_out[start].depth == d
                   && (m_out[start].text.compare(QLatin1String("DISTINCT"), Qt::CaseInsensitive) == 0
                       || m_out[start].text.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0))
                ++start;
            std::vector<std::pair<size_t, size_t>> items;
            const auto stop = [&](const Piece &q) { return q.text == u"," || (d == p.depth && isClauseWord(q)); };
            for (size_t k = start; k < m_out.size();) {
                const size_t end = edge(k, d, 1, stop);
                items.emplace_back(k, end);
                size_t next = end;
                if (next < m_out.size() && m_out[next].depth == d
                    && m_out[next].text.compare(QLatin1String("AS"), Qt::CaseInsensitive) == 0)
                    next = edge(next, d, 1, stop);  // past the alias
                if (next >= m_out.size() || m_out[next].text != u"," || m_out[next].depth != d)
                    break;
                k = next + 1;
            }
            // "SELECT * FROM s" copies whole rows of s: the star becomes its columns, checked as any
            if (items.size() == 1 && items[0].second == items[0].first + 1 && m_out[items[0].first].text == u"*")
                expandStar(items[0].first, d, items);
            // a star left (a join, a subquery, "SELECT a, *"): its columns are not known here and the
            // values go unchecked
            const bool star = std::any_of(items.begin(), items.end(), [&](const auto &item) {
                return m_out[item.second - 1].text == u"*";
            });
            for (size_t n = items.size(); n-- > 0 && !star;)
                if (n < columns.size())
                    wrapStore(items[n].first, items[n].second, d, columns[n]);
        }
    }

    // Date + number adds days in the old engine; SQLite would add to the year of the ISO text.
    void refuseDateArithmetic()
    {
        for (size_t k = 0; k < m_out.size(); ++k) {
            const Piece &p = m_out[k];
            if (p.text != u"+" && p.text != u"-")
                continue;
            const bool left = k > 0 && m_out[k - 1].date;
            const bool right = k + 1 < m_out.size() && m_out[k + 1].date;
            if (left || right)
                throw VbError(QStringLiteral("Operazione non supportata su una data nell'espressione della query '%1': "
                                             "usare datediff per la differenza tra date.")
                                  .arg(m_sql),
                              3075);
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

    struct Paren {
        bool textCall = false; // the call of a function with a text result
        bool dateCall = false; // the call of a function with a date result
    };

    const QString &m_sql;
    std::vector<Token> m_tokens;
    const NameLookup &m_names;
    const FieldsLookup &m_fields;
    // the statement's target: UPDATE t / INSERT INTO t (columns)
    QString m_target;
    QStringList m_targetColumns;
    bool m_insert = false;
    std::vector<Piece> m_out;
    std::vector<Paren> m_parens;
    std::vector<SortList> m_sort;
    std::vector<Ctx> m_ctx; // per parenthesis level
    bool m_textCallPending = false;
    bool m_dateCallPending = false;
    bool m_callPending = false;
    bool m_columnListNext = false;
    bool m_expectAssign = false;
    bool m_distinct = false;
    QString m_setColumn;
    bool m_targetFieldsRead = false;
    std::vector<StoreField> m_targetFieldsList;
    int m_depth = 0;
};

} // namespace

QString translateSql(const QString &sql, const Schema &schema)
{
    return Translator(sql, schema).run();
}

QString translateCondition(const QString &condition, const Schema &schema)
{
    return Translator(condition, schema).run();
}

std::vector<TextSpan> outerCalls(const QString &sql)
{
    const std::vector<Token> t = tokenize(sql);
    std::vector<TextSpan> out;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Token::Word || t[i + 1].kind != Token::Symbol || t[i + 1].text != u"(")
            continue;
        QString nome = t[i].text.toLower();
        if (nome.endsWith(u'$'))
            nome.chop(1);
        static const QSet<QString> aggregati = {QStringLiteral("count"), QStringLiteral("sum"), QStringLiteral("avg"),
                                                QStringLiteral("min"), QStringLiteral("max")};
        if (!functions().contains(nome) || aggregati.contains(nome))
            continue;
        int livello = 0;
        size_t j = i + 1;
        for (; j < t.size(); ++j) {
            if (t[j].kind != Token::Symbol)
                continue;
            if (t[j].text == u"(")
                ++livello;
            else if (t[j].text == u")" && --livello == 0)
                break;
        }
        if (j == t.size())
            syntaxError(QStringLiteral("(parentesi non chiusa)"), sql);
        out.push_back({t[i].at, t[j].end - t[i].at});
        i = j;
    }
    return out;
}

} // namespace db
