/*
 * Wraps the search of ToolSearch for callers that use QString: the tool name gets the platform's
 * file name, is converted to the native string type, looked up, and the path converted back. An
 * empty result means the tool was not found.
 */
#include "ToolFinder.h"

#include "ToolSearch.h"

namespace {

NativeString ToNative(const QString &text)
{
#ifdef _WIN32
    return text.toStdWString();
#else
    return text.toLocal8Bit().toStdString();
#endif
}

QString FromNative(const NativeString &text)
{
#ifdef _WIN32
    return QString::fromStdWString(text);
#else
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
#endif
}

QString Locate(const QString &toolName, bool thirdPartyFolders)
{
    return FromNative(LocateTool(ToNative(ToolFileName(toolName)), thirdPartyFolders));
}

} // namespace

QString ToolFileName(const QString &toolName)
{
#ifdef _WIN32
    return toolName + QStringLiteral(".exe");
#else
    return toolName;
#endif
}

QString FindSshKeygen()
{
    return Locate(QStringLiteral("ssh-keygen"), false);
}

QString FindSshAdd()
{
    return Locate(QStringLiteral("ssh-add"), false);
}

QString FindOpenSSHTool(const QString &toolName)
{
    // Here true adds third-party folders on Windows; elsewhere LocateTool ignores it.
    return Locate(toolName, true);
}
