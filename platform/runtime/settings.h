#pragma once
// The per-user settings store (namespace `vb`), shared by NUVE and the installer `go`: one INI file,
// "NUVE/settings.ini" in the user's configuration folder, holding [application] groups with
// "section\key" entries. Application, section and key names are found without regard to case, as the old
// store did; values are texts.
//
// Test hook: setSettingsFile() points the store at another file (a temporary one); the environment
// variable NUVE_SETTINGS_FILE does the same for a program started by a test.
#include <QList>
#include <QPair>
#include <QString>

namespace vb {

// The stored value, or `defaultValue` when there is none.
QString GetSetting(const QString &app, const QString &section, const QString &key,
                   const QString &defaultValue = QString());
// Stores a value; throws VbError when the store cannot be written.
void SaveSetting(const QString &app, const QString &section, const QString &key, const QString &value);
// Every key of a section with its value, as stored; empty when the section is missing.
QList<QPair<QString, QString>> GetAllSettings(const QString &app, const QString &section);
// Removes one key, or the whole section when `key` is empty; nothing happens when it is missing.
void DeleteSetting(const QString &app, const QString &section, const QString &key = QString());

// The file of the store in use.
QString settingsFile();
// Test hook: use this file from now on; an empty path goes back to the normal store.
void setSettingsFile(const QString &path);

}  // namespace vb
