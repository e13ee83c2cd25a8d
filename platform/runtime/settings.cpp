/*
 * Keeps string settings in an INI file through QSettings, in app/section/key groups. The file is
 * the path given by setSettingsFile, else the one in the environment variable, else one under the
 * generic config location. Each call opens a fresh Store that enters groups and keys by their
 * stored spelling, ignoring case, so "Opzioni" and "opzioni" reach the same entry. Writes and
 * deletions sync at once and raise VbError when the file cannot be written.
 */
#include "platform/runtime/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "platform/runtime/error.h"

namespace vb {

namespace {
QString g_file;

// The stored spelling of `name` among `names` when one differs only in case, else `name` itself.
QString stored(const QStringList &names, const QString &name)
{
    for (const QString &n : names)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return n;
    return name;
}

// Opens the store positioned inside app/section (as already stored, whatever the case).
struct Store {
    QSettings settings;
    QString key;
    Store(const QString &app, const QString &section, const QString &k)
        : settings(settingsFile(), QSettings::IniFormat)
    {
        // When no group matches, the given spelling is used, and a save creates the group with
        // that spelling.
        settings.beginGroup(stored(settings.childGroups(), app));
        settings.beginGroup(stored(settings.childGroups(), section));
        // An empty key stays empty, for the whole-section calls.
        key = k.isEmpty() ? k : stored(settings.childKeys(), k);
    }
};

void check(QSettings &s)
{
    s.sync();
    if (s.status() != QSettings::NoError)
        throw VbError(QStringLiteral("Impossibile scrivere le impostazioni in ") + QDir::toNativeSeparators(s.fileName()));
}
}

QString settingsFile()
{
    if (!g_file.isEmpty())
        return g_file;
    const QString env = qEnvironmentVariable("NUVE_SETTINGS_FILE");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/NUVE/settings.ini");
}

void setSettingsFile(const QString &path) { g_file = path; }

QString GetSetting(const QString &app, const QString &section, const QString &key, const QString &defaultValue)
{
    Store s(app, section, key);
    const QVariant v = s.settings.value(s.key);
    // A missing key gives the default; a stored value comes back as text.
    return v.isValid() ? v.toString() : defaultValue;
}

QList<QPair<QString, QString>> GetAllSettings(const QString &app, const QString &section)
{
    Store s(app, section, QString());
    QList<QPair<QString, QString>> all;
    for (const QString &key : s.settings.childKeys())
        all.append({key, s.settings.value(key).toString()});
    return all;
}

void SaveSetting(const QString &app, const QString &section, const QString &key, const QString &value)
{
    // The settings folder is made before the store opens; mkpath does nothing when it already
    // exists.
    QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
    Store s(app, section, key);
    s.settings.setValue(s.key, value);
    s.settings.endGroup();
    s.settings.endGroup();
    check(s.settings);
}

void DeleteSetting(const QString &app, const QString &section, const QString &key)
{
    Store s(app, section, key);
    if (key.isEmpty()) {
        // Removing the empty key inside a group clears every key of that group.
        s.settings.remove(QString());  // everything in the section's group
    } else {
        s.settings.remove(s.key);
    }
    s.settings.endGroup();
    s.settings.endGroup();
    check(s.settings);
}

}  // namespace vb
