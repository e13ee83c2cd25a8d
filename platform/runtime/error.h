#pragma once
#include <QString>
#include <exception>
#include <utility>

// The one error object of the program: a number and a description the user is shown as it is.
class VbError : public std::exception
{
public:
    explicit VbError(QString description, int number = 0)
        : m_description(std::move(description)), m_number(number), m_utf8(m_description.toUtf8()) {}
    const QString &description() const noexcept { return m_description; }
    int number() const noexcept { return m_number; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    int m_number;
    QByteArray m_utf8;
};

// Runs one step with its errors ignored; answers false when the step failed.
template <class F>
bool tryStep(F &&step)
{
    try {
        std::forward<F>(step)();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

namespace vb {
// The description a user is shown for an error: a VbError's own, else the exception's text.
inline QString ErrorDescription(const std::exception &error)
{
    if (auto *e = dynamic_cast<const VbError *>(&error))
        return e->description();
    return QString::fromUtf8(error.what());
}
}  // namespace vb
