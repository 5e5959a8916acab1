#pragma once

#include <QString>
#include <QStringView>

// Which files make a key pair: the one rule every part of the program asks.
//
// A public-key file's name ends in ".pub", in any letter case (a Windows folder
// ignores case, and people rename files). Its private key is the file of the
// same path without that ending: "id_ed25519.pub" and "id_ed25519". A
// certificate ("id-cert.pub") is a public-key file as well; its status says
// Certificate whatever lies beside it. Nothing here looks at the disk.

// True when the name or path ends in ".pub", in any letter case.
bool IsPublicKeyFileName(QStringView path);

// Where the private key of a public-key file lies: the path without ".pub";
// empty for a path of any other name.
QString PrivateKeyPathOf(const QString &publicKeyPath);

// The file whose presence makes the key read from this path a key pair: the
// private key of a public-key file, and for a key read from a file of another
// extension (an import of "key.txt") the file of its bare name, "key". Empty
// for a path without an extension, which cannot be its own pair.
QString PairedFilePath(const QString &keyPath);

// The private key of a key named by either of its files: the path without
// ".pub", or the path itself when it names no public-key file.
QString PrivateKeyFileOf(const QString &keyFile);

// The public key of a key named by either of its files: the path itself when it
// names a public-key file, else the path with ".pub" appended, the name
// ssh-keygen gives it.
QString PublicKeyFileOf(const QString &keyFile);

// The path without its last extension (the folders kept): ".../id_rsa.pub" gives ".../id_rsa".
QString PathWithoutExtension(const QString &path);
