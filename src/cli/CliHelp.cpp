#include "CliHelp.h"

namespace {

const TCliCommandInfo kCommands[] = {
    {"list", KeysListCommand, "list [--json] [FOLDER]",
     "Lists the public keys (*.pub) of FOLDER, by default the key folder ($USERPROFILE/.ssh, else ~/.ssh):\n"
     "fingerprint, kind, strength, status, display name and comment."},
    {"generate", GenerateCommand,
     "generate [--type TYPE] [--bits BITS] [--comment TEXT] [--name NAME] PRIVATE_KEY_FILE",
     "Makes a key pair with ssh-keygen, which asks for the passphrase (here on a terminal, else in a\n"
     "terminal window), and stores NAME as its display name. TYPE: ed25519 (default), ed25519-sk, ecdsa,\n"
     "ecdsa-sk, rsa, mldsa44-ed25519; BITS: 3072 or 4096 for rsa, 256, 384 or 521 for ecdsa."},
    {"audit", AuditCommand, "audit [--json] [KEY...]",
     "Checks the keys of the key folder, or the KEY files named (public or private), and lists what it\n"
     "finds, worst first: weak keys, private keys without a passphrase or in the old PEM format, files\n"
     "and folders other users can open, missing or mismatched halves, copies, old keys on many servers\n"
     "and certificates that expired or expire within 14 days. Each finding has a severity (problem,\n"
     "advice, information) and, where there is one, a repair. Exit code 0 when nothing is a problem,\n"
     "1 when something is (advice alone is no problem), 2 when called wrongly."},
    {"passphrase", PassphraseCommand, "passphrase [--rounds N] KEY",
     "Sets, changes or removes the passphrase of the private key KEY (or of KEY.pub's private key) with\n"
     "'ssh-keygen -p -a N' (100 rounds unless --rounds is given), which asks for the passphrases here on a\n"
     "terminal, else in a terminal window. A key in the old PEM format is written in the OpenSSH format."},
    {"delete", DeleteCommand, "delete [--yes] PUBLIC_KEY_FILE",
     "Moves a key pair that lies directly in the key folder to the trash, unloading it from the agent\n"
     "first. Asks for confirmation unless --yes is given. Server authorizations are not changed."},
    {"agent", AgentCommand,
     "agent [--json]\n"
     "agent load PRIVATE_KEY [--confirm] [--lifetime TIME] [--restrict] [--unload-on-lock]\n"
     "agent unload PUBLIC_KEY\n"
     "agent unload-all\n"
     "agent doctor [--json]",
     "Without an action, lists the agent's identities: fingerprint, kind, bits and comment.\n"
     "load adds a key; ssh-add asks for its passphrase right here (in a terminal window only when there\n"
     "is no terminal but a display). --confirm: the agent asks before each use (it needs SSH_ASKPASS,\n"
     "for example Vantrel's VantrelConfirm); --lifetime 15m, 1h, 8h (any ssh-add time) or logout;\n"
     "--restrict: usable only on the servers the key is recorded for, checked by their host keys in the\n"
     "trust store; --unload-on-lock: the running Vantrel window unloads it when the screen locks or the\n"
     "machine sleeps. Each has a --no- form; the choices are remembered per key for the next load.\n"
     "unload removes one key, unload-all every key.\n"
     "doctor looks at every place an agent may be (SSH_AUTH_SOCK, the ssh-agent.service socket, the\n"
     "desktop keyring, gpg-agent, the systemd user environment): is there a socket, does an agent\n"
     "answer, how many keys it holds, and whether it takes confirmation and lifetime constraints."},
    {"ssh-config", SshConfigCommand, "ssh-config write|show|include [--yes]|uninclude",
     "write puts one Host block per server account Vantrel knows a key for (host profiles, then the\n"
     "accounts keys are recorded on) into ssh_config of the data folder: HostName, Port, User,\n"
     "IdentityFile and IdentitiesOnly yes, so that ssh offers each server its own key only. show prints\n"
     "it. include adds 'Include' with its path at the top of ~/.ssh/config after asking (or with\n"
     "--yes), keeping a backup beside it; uninclude removes that line. Vantrel writes the file again\n"
     "whenever profiles or records change."},
    {"hosts", HostsCommand,
     "hosts [--json]\n"
     "hosts add NAME HOST [--port P] [--user U] [--identity FILE]\n"
     "hosts edit PROFILE [--name N] [--host H] [--port P] [--user U] [--identity FILE]\n"
     "hosts remove PROFILE\n"
     "hosts import-ssh-config [--json] [--all | ALIAS...]",
     "Without an action, lists the saved host profiles: name, host, port, user and identity file.\n"
     "PROFILE is a profile's number in the listing (from 1) or its name when no other profile has it.\n"
     "import-ssh-config lists every Host alias of ~/.ssh/config without wildcards, with the host name,\n"
     "port, user and identity file that 'ssh -G ALIAS' gives it, and whether it is new; with --all or\n"
     "ALIAS... it saves those that are new as profiles. At a terminal it asks which to save.\n"
     "Aliases that ssh reaches through ProxyJump or ProxyCommand need a jump host and are not imported.\n"
     "It never connects to any server; Match exec commands of the configuration run, as with ssh."},
    {"scan", ScanCommand, "scan [--json] HOST [PORT]",
     "Reads the server's host keys (ssh-keyscan) and lists each key's type and SHA256 fingerprint with\n"
     "the server's trust state as ssh decides it: trusted, trusted by CA, changed, revoked or not trusted."},
    {"trust", TrustCommand, "trust [--yes] [--hash] HOST [PORT]",
     "Scans the server's host keys, shows their fingerprints and, once confirmed (or with --yes),\n"
     "stores them as trusted, replacing what was trusted for HOST and PORT alone before. Refuses a\n"
     "server that shows a revoked key. --hash stores the keys under the hashed host name."},
    {"untrust", UntrustCommand, "untrust HOST [PORT]",
     "Removes the server's host keys from the trust store (its own lines, hashed or plain, and its\n"
     "name from lists shared with other hosts) and says what it removed. Refuses, changing nothing,\n"
     "when a pattern or a certificate authority line of the store still trusts the server."},
    {"probe", ProbeCommand, "probe HOST [PORT]", "Connects to the port and shows the server's first line."},
    {"sweep", SweepCommand, "sweep [--json] SEED [--port P] [--allow-network]",
     "Looks for SSH servers in the /24 network of the SEED address and lists each with its software.\n"
     "Refuses a seed outside 127.0.0.0/8 unless --allow-network is given."},
    {"test-auth", TestAuthCommand, "test-auth [--verbose] HOST PORT USER [KEY]",
     "Tries a public-key login without opening a shell: with the KEY file, or with the agent's keys.\n"
     "--verbose shows ssh's output on standard error."},
    {"install", InstallCommand,
     "install [--verbose] HOST PORT USER PUBKEY_FILE [--identity KEY | --password-stdin]\n"
     "install PUBKEY_FILE --hosts FILE | --profiles NAME[,NAME...] [--identity KEY | --password-stdin] [--jobs N]",
     "Adds the public key to the account's ~/.ssh/authorized_keys, signing in with the KEY file, the\n"
     "agent's keys, or the account password read from standard input (never from an argument).\n"
     "The second form does it for many accounts at once: those of FILE (one user@host[:port] a line, # comments)\n"
     "or of the saved host profiles named. One password read once serves every account. Servers\n"
     "whose host key is not trusted are skipped. One line per account as it finishes."},
    {"remove", RemoveCommand, "remove [--verbose] HOST PORT USER PUBKEY_FILE [--identity KEY]",
     "Removes every authorized_keys (and authorized_keys2) line of the account whose key is the\n"
     "public key; a timestamped backup of each file stays on the server. When the key's private\n"
     "file is at hand, a sign-in with it afterwards tells whether it still gets in elsewhere."},
    {"where", WhereCommand, "where [--json] KEY.pub [--check] [--probe-profiles] [--jobs N]",
     "Lists the server accounts the key is recorded on (every installation and removal by Vantrel\n"
     "keeps the record): host, port, user, when and how it was installed, and the last check.\n"
     "--check signs in with the key on each of them; --probe-profiles tries the key on every saved\n"
     "host profile and records the accounts it signs in to. One line per account as it finishes."},
    {"rotate", RotateCommand, "rotate OLD.pub NEW.pub [--dry-run] [--jobs N]",
     "On every server account recorded for OLD: installs NEW signing in with OLD, signs in with NEW,\n"
     "and only then removes OLD signing in with NEW. OLD stays where NEW could not be verified.\n"
     "--dry-run says what would happen and contacts nothing. One line per account as it finishes."},
    {"revoke", RevokeCommand, "revoke KEY.pub [--identity OTHER_KEY] [--yes] [--dry-run] [--jobs N]",
     "Removes the key from every server account it is recorded on (with a backup on each), signing\n"
     "in with OTHER_KEY, else the key itself when its private file exists, else the agent's keys.\n"
     "Asks for the word REMOVE and the number of accounts unless --yes is given. Where the key\n"
     "itself no longer signs in, offers to drop the account from the record (--yes drops it)."},
};

QString Indented(const char *text, const char *indent)
{
    QString shown;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n')))
        shown += QLatin1String(indent) + line + QLatin1Char('\n');
    return shown;
}

} // namespace

const TCliCommandInfo *FindCommand(const QString &name)
{
    for (const TCliCommandInfo &command : kCommands) {
        if (name == QLatin1String(command.Name))
            return &command;
    }
    return nullptr;
}

QStringList CommandNames()
{
    QStringList names;
    for (const TCliCommandInfo &command : kCommands)
        names << QString::fromLatin1(command.Name);
    return names;
}

int PrintHelp(TCliContext &context, const QString &name)
{
    if (name.isEmpty()) {
        context.Out << "usage: vantrel-cli COMMAND [ARGUMENTS]\n"
                       "       vantrel-cli help COMMAND | --help | --version\n\n"
                       "Vantrel's services for scripts: keys, the agent, host profiles, trusted servers\n"
                       "and authorized_keys, through the real OpenSSH tools.\n\ncommands:\n";
        for (const TCliCommandInfo &command : kCommands)
            context.Out << Indented(command.Synopsis, "  ");
        context.Out << "\nListings are tables at a terminal and tab-separated columns in a pipe; --json gives JSON.\n"
                       "Exit codes: 0 done, 1 failed, 2 called wrongly, 3 done on the servers but not recorded.\n";
        return 0;
    }
    const TCliCommandInfo *command = FindCommand(name);
    if (!command) {
        context.Err << "vantrel-cli: unknown command '" << TabField(name) << "'\n";
        return 2;
    }
    context.Out << "usage:\n"
                << Indented(command->Synopsis, "  vantrel-cli ") << '\n'
                << Indented(command->Description, "");
    return 0;
}
