#pragma once

#include "SshConfigImport.h" // UserSshConfigPath: ~/.ssh/config

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// An ssh config file of Vantrel's own (ssh_config in the data folder) with one
// Host block per server account it knows a key for: the host profiles, and the
// key-locations record for accounts without a profile. Each block names the key
// and sets IdentitiesOnly, so ssh offers that server its key alone instead of
// every key the agent holds (a server ends the login after MaxAuthTries
// failures). The user's ~/.ssh/config reads it through one Include line at its
// top, which Vantrel adds and removes only when asked.

struct TSshConfigBlock
{
    QString Alias; // the Host pattern: what the user types after ssh
    QString HostName;
    int Port = 22;
    QString UserName;     // may be empty
    QString IdentityFile; // the private key
};

struct TSshConfigPlan
{
    std::vector<TSshConfigBlock> Hosts;
    // A sentence for each account left out, and why.
    QStringList Skipped;
};

// A host name ssh config and ssh-add can carry as it is: letters, digits and
// ". - _ :" (IPv6). Anything else (white space, quotes, "#", "%", "@", ">") is
// refused rather than escaped: ssh expands tokens in HostName.
bool IsPlainSshHostName(const QString &host);
// A user name ssh config and ssh-add can carry: letters, digits and ". - _".
bool IsPlainSshUserName(const QString &user);

// What the file would hold now, from the profiles, the records and the keys of the key folder.
TSshConfigPlan PlanVantrelSshConfig();
// The file's text for a plan: a comment that says who wrote it, then the blocks.
QByteArray RenderVantrelSshConfig(const TSshConfigPlan &plan);

// <data folder>/ssh_config
QString VantrelSshConfigPath();

// Writes the file (mode 0600, atomically) from the current plan.
bool WriteVantrelSshConfig(TSshConfigPlan &plan, QString &message);
// Writes it again after a profile or record changed, when it has been written before.
void RefreshVantrelSshConfig();
// Makes every later change of hosts.ini or key-locations.ini in this process
// write the file again (when it has been written before). Programs call it at their start.
void KeepVantrelSshConfigCurrent();

// The line that makes ~/.ssh/config read the file: "Include PATH", the path
// quoted when it holds spaces. Empty with the reason when ssh could not read
// the path back (quotes, backslashes, glob characters, control characters).
QString VantrelSshConfigIncludeLine(QString &message);

// Whether ~/.ssh/config holds the Include line.
bool IsVantrelSshConfigIncluded();

// Adds the Include line at the top of ~/.ssh/config (created with mode 0600
// when missing); every other byte of the file stays as it was, and the old
// file is kept beside it as "config.vantrel-backup". A symbolic link is
// followed and its target changed. Nothing changes when the line is there.
bool IncludeVantrelSshConfig(QString &message);
// Removes the Include line again, the same way.
bool UnincludeVantrelSshConfig(QString &message);
