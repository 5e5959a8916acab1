#pragma once

#include <QString>

// Answers to "where does this live?" that differ between Windows and Linux.
// Every answer is worked out afresh from the environment on each call, so a
// test (or the user) can point the program elsewhere without restarting it.

// The user's profile folder: USERPROFILE when set, else HOME (Linux only).
// Empty when neither is set.
QString UserProfileFolder();

// The folder of the program's own files (key-names.ini, hosts.ini, known_hosts).
// LOCALAPPDATA\Vantrel when LOCALAPPDATA is set; otherwise the roaming
// application-data folder on Windows, $XDG_DATA_HOME/Vantrel or
// ~/.local/share/Vantrel on Linux. A relative LOCALAPPDATA or XDG_DATA_HOME
// counts as unset. Not created here.
QString DataFolder();

// The value of a variable that names a base folder (XDG_DATA_HOME,
// LOCALAPPDATA, ...) when it is an absolute path; empty otherwise. A relative
// value would put the user's files under whatever folder the program happened
// to be started in, so, as the XDG base directory rules say, it is ignored.
QString AbsoluteFolderVariable(const char *name);

// The user's data home: $XDG_DATA_HOME when absolute, else ~/.local/share (Linux only).
QString XdgDataHome();

// Removes the XDG base directory variables whose values are relative paths
// from this process's environment, and the relative entries from the folder
// lists XDG_DATA_DIRS and XDG_CONFIG_DIRS, so that Qt's own lookups (the
// trash, the runtime folder, icon themes) ignore them as the program does.
// Called once at start, before anything reads them.
void DropRelativeXdgVariables();

// Joins a folder and a relative name with one path delimiter, unless the folder
// already ends with one. An empty folder gives the name alone.
QString JoinPath(const QString &folder, const QString &name);

// The platform's path delimiter ('\' on Windows, '/' elsewhere).
QChar PathDelimiter();

// True when the character ends a folder part of a path on this platform.
bool IsPathDelimiter(QChar c);

// The device that discards what is written to it: NUL on Windows, /dev/null elsewhere.
QString NullDevicePath();

// A plain existence test that follows symbolic links (a dangling link does not exist).
bool FileExists(const QString &path);

// True when the path names an existing folder (following links).
bool FolderExists(const QString &path);

// The absolute path with "." and ".." worked out, as two paths of one file
// are compared.
QString FullPath(const QString &path);

// How this platform's file system compares names: without regard to case on
// Windows, exactly on Linux (where ~/.SSH is another folder than ~/.ssh).
Qt::CaseSensitivity PathCaseSensitivity();

// Creates one folder (not its parents) that only its owner may open (mode 0700
// on Linux), as ssh-keygen makes the key folder. On failure returns false with
// the operating system's reason.
bool CreatePrivateFolder(const QString &path, QString &message);

// Creates the folder with every missing parent. On failure returns false with a
// reason in the operating system's words.
bool ForceFolders(const QString &path, QString &message);
