/*
 * Writes the current user's desktop entry files. Both entries come from entryText, a fixed
 * [Desktop Entry] block followed by extra lines. Every write goes through writeFile, which creates
 * the parent folder and replaces the file through QSaveFile. Registering the scheme writes its
 * entry and then merges the default into mimeapps.list, writing only when the text changes.
 * Autostart counts as enabled exactly when its entry file exists.
 */
#include "DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace kavelo {
namespace {

constexpr char kSchemeEntryName[] = "nl.kavelo.windows.desktop";
constexpr char kAutostartEntryName[] = "nl.kavelo.windows.desktop";
constexpr char kSchemeMimeType[] = "x-scheme-handler/kavelo";

QString applicationsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications";
}

QString configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString autostartPath() {
    return configFolder() + "/autostart/" + kAutostartEntryName;
}

Status writeFile(const QString& path, const QString& text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return Error{("kan map niet maken voor " + path).toStdString()};
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        return Error{(path + ": " + file.errorString()).toStdString()};
    }
    return {};
}

// The Name, Comment and Categories are fixed, %1 receives the quoted Exec line, and `extra` is
// appended after the block.
QString entryText(const QString& executable, const QString& arguments, const QString& extra) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Kavelo\n"
               "Comment=Vergaderingen opnemen en notulen ontvangen\n"
               "Exec=%1\n"
               "Terminal=false\n"
               "Categories=Office;AudioVideo;\n")
               .arg(desktopExecLine(executable, arguments)) +
           extra;
}

}  // namespace

QString desktopExecLine(const QString& executable, const QString& arguments) {
    // Quote the program per the desktop entry rules, then escape backslashes once more
    // because Exec is itself a string value.
    QString quoted;
    // For example, /opt/a$b becomes /opt/a\$b here and then "/opt/a\\$b" after the doubling below.
    for (QChar c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted.replace("\\", "\\\\");
    // A literal percent sign must be doubled so it is not read as a field code; for example, 50%
    // becomes 50%%.
    quoted.replace("%", "%%");
    QString line = '"' + quoted + '"';
    if (!arguments.isEmpty())
        line += ' ' + arguments;
    return line;
}

QString withDefaultApplication(const QString& mimeApps, const QString& mimeType,
                               const QString& desktopId) {
    const QString section = QStringLiteral("[Default Applications]");
    const QString entry = mimeType + '=' + desktopId;
    QStringList lines = mimeApps.split('\n');
    // This drops the empty piece left by a final newline, so the join below adds no blank line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    int sectionStart = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == section) {
            sectionStart = i;
            break;
        }
    }
    // Without the section, it is appended after a blank line; for example, empty text gives
    // "[Default Applications]" plus the entry, each on its own line, with a final newline.
    if (sectionStart < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << section << entry;
        return lines.join('\n') + '\n';
    }
    // The section runs until the next line whose trimmed text starts with '['.
    int end = sectionStart + 1;
    while (end < lines.size() && !lines[end].trimmed().startsWith('['))
        ++end;
    for (int i = sectionStart + 1; i < end; ++i) {
        // Only the first existing line for this MIME type is replaced.
        if (lines[i].trimmed().startsWith(mimeType + '=')) {
            lines[i] = entry;
            return lines.join('\n') + '\n';
        }
    }
    // A type not yet listed is inserted directly below the section header.
    lines.insert(sectionStart + 1, entry);
    return lines.join('\n') + '\n';
}

Status registerSchemeHandler(const QString& executable) {
    const QString entry =
        entryText(executable, QStringLiteral("%u"),
                  QStringLiteral("MimeType=%1;\nNoDisplay=true\n").arg(kSchemeMimeType));
    if (auto written = writeFile(applicationsFolder() + '/' + kSchemeEntryName, entry); !written) {
        return written;
    }
    const QString listPath = configFolder() + "/mimeapps.list";
    QString current;
    QFile list(listPath);
    // A missing mimeapps.list counts as empty text.
    if (list.exists()) {
        if (!list.open(QIODevice::ReadOnly))
            return Error{(listPath + ": " + list.errorString()).toStdString()};
        current = QString::fromUtf8(list.readAll());
        list.close();
    }
    const QString updated = withDefaultApplication(current, kSchemeMimeType, kSchemeEntryName);
    // Unchanged text skips the write entirely.
    if (updated == current)
        return {};
    return writeFile(listPath, updated);
}

Status enableAutostart(const QString& executable) {
    return writeFile(
        autostartPath(),
        entryText(executable, QString(), QStringLiteral("X-GNOME-Autostart-enabled=true\n")));
}

Status disableAutostart() {
    QFile entry(autostartPath());
    // A missing file also counts as success.
    if (entry.exists() && !entry.remove()) {
        return Error{(autostartPath() + ": " + entry.errorString()).toStdString()};
    }
    return {};
}

bool isAutostartEnabled() {
    return QFile::exists(autostartPath());
}

}  // namespace kavelo
