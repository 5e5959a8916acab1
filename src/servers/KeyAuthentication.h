#pragma once

#include <QString>
#include <QStringList>

class TSshPathCarrier;

// What a sign-in with one key file shows about that key on the server.
enum class TSignInProbe
{
    spSignsIn,   // it signed in
    spAccepted,  // the server accepted the key, but ssh could not sign with it (a passphrase a test never asks for)
    spRefused,   // the server refused the login
    spUnknown    // anything else: no answer, no connection, a changed host key
};

// True for the answers that say the key gets in there.
inline bool GetsIn(TSignInProbe AProbe)
{
    return AProbe == TSignInProbe::spSignsIn || AProbe == TSignInProbe::spAccepted;
}

// Does the account accept public-key login with this key file (or, without
// one, with the agent's keys)? Runs ssh without a shell or password fallback
// and stops it the moment ssh's own log (a private file, which the server's
// login banner never reaches) holds a line beginning "Authenticated to ".
// The verdict, when asked for, tells a refusal from a test that could not tell.
bool TestKeyAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                           QString &message, QString &details, TSignInProbe *verdict = nullptr);

// The sign-in of the authentication test with the key file, for telling
// whether a key still gets in after it was removed; it records nothing.
TSignInProbe ProbeKeySignIn(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyFile,
                            QString &details);

// The argument list of the test, for the given port, identity file and target;
// the carrier must outlive the run.
QStringList AuthenticationTestArguments(int APort, const QString &AIdentityFile, const QString &ATarget,
                                        TSshPathCarrier &paths);
