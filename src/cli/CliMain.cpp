// vantrel-cli: the key manager's services for scripts and headless checks.

#include "CliCommon.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

struct CommandEntry
{
    const char *name;
    CliCommand run;
    const char *usage;
};

const CommandEntry kCommands[] = {
    {"list", KeysListCommand, "list [--json] [FOLDER]          the public keys of a folder (default: the key folder)"},
    {"generate", GenerateCommand,
     "generate [--type TYPE] [--bits BITS] [--comment TEXT] [--name NAME] PRIVATE_KEY_FILE\n"
     "                                 make a key pair (ssh-keygen asks for its passphrase) and name it;\n"
     "                                 TYPE ed25519 (default), ed25519-sk, ecdsa, ecdsa-sk, rsa, mldsa44-ed25519;\n"
     "                                 BITS 3072 or 4096 for rsa, 256, 384 or 521 for ecdsa"},
    {"delete", DeleteCommand,
     "delete [--yes] PUBLIC_KEY_FILE  move a key pair of the key folder to the trash (unloaded first)"},
    {"agent", AgentCommand,
     "agent                          the agent's identities (ssh-add -l)\n"
     "  agent load PRIVATE_KEY         load a key (ssh-add asks for its passphrase)\n"
     "  agent unload PUBLIC_KEY        unload one key\n"
     "  agent unload-all               unload every key"},
    {"hosts", HostsCommand,
     "hosts                          the saved host profiles\n"
     "  hosts add NAME HOST [--port P] [--user U] [--identity FILE]\n"
     "  hosts edit PROFILE [--name N] [--host H] [--port P] [--user U] [--identity FILE]\n"
     "  hosts remove PROFILE           PROFILE: its number in the listing (from 1), or its name"},
    {"scan", ScanCommand, "scan HOST [PORT]               the server's host keys, fingerprints and trust state"},
    {"trust", TrustCommand, "trust [--yes] HOST [PORT]      scan and store the server's host keys as trusted"},
    {"untrust", UntrustCommand, "untrust HOST [PORT]            remove the server's host keys from the trust store"},
    {"probe", ProbeCommand, "probe HOST [PORT]              connect and show the server's first line"},
    {"sweep", SweepCommand,
     "sweep SEED [--port P] [--allow-network]\n"
     "                                 SSH servers of the seed's /24 (loopback only without --allow-network)"},
    {"test-auth", TestAuthCommand,
     "test-auth HOST PORT USER [KEY] does the account accept the key (or the agent's keys)?"},
    {"install", InstallCommand,
     "install HOST PORT USER PUBKEY_FILE [--identity KEY | --password-stdin]\n"
     "                                 add the public key to the account's authorized_keys"},
    {"where", WhereCommand,
     "where KEY.pub [--check] [--probe-profiles] [--json]\n"
     "                                 the servers the key is recorded on (--check signs in to each;\n"
     "                                 --probe-profiles tries the saved host profiles and records what works)"},
    {"rotate", RotateCommand,
     "rotate OLD.pub NEW.pub [--dry-run]\n"
     "                                 on each server of OLD: install NEW, verify it, then remove OLD"},
    {"revoke", RevokeCommand,
     "revoke KEY.pub [--identity OTHER_KEY] [--yes] [--dry-run]\n"
     "                                 remove the key from every server it is recorded on"},
    {"remove", RemoveCommand,
     "remove HOST PORT USER PUBKEY_FILE [--identity KEY]\n"
     "                                 remove the public key (a backup stays on the server)"},
};

void printUsage(QTextStream &stream)
{
    stream << "usage: vantrel-cli COMMAND [ARGUMENTS]\n\ncommands:\n";
    for (const CommandEntry &entry : kCommands)
        stream << "  " << entry.usage << '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help") ||
        arguments.first() == QLatin1String("-h")) {
        printUsage(arguments.isEmpty() ? err : out);
        return arguments.isEmpty() ? 2 : 0;
    }
    const QString name = arguments.takeFirst();
    for (const CommandEntry &entry : kCommands) {
        if (name == QLatin1String(entry.name)) {
            CliContext context {out, err, arguments};
            const int code = entry.run(context);
            out.flush();
            err.flush();
            return code;
        }
    }
    err << "vantrel-cli: unknown command '" << name << "'\n";
    printUsage(err);
    return 2;
}
