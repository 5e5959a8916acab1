#pragma once

#include "ScriptedPrompts.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include <memory>

class TSSHKeyInfo;

namespace testsupport {

// What the tests of the windows that work on servers share: a profile of their
// own for the whole program, whose key folder holds an "admin" key that the
// test sshd accepts from a file of the fixture's own (so that no installation
// or removal touches it); scripted prompts; and for each test an environment
// without an agent and a data folder without stores. A test class derives
// from it and sets the server up (addresses, configuration) before starting it.
class DialogFixture
{
protected:
    // Once, first: the profile and the admin key.
    void makeProfile();
    // Once the server runs: the admin key signs in from the fixture's own file.
    bool acceptAdminKey(QString &error);
    // At the start of each test: no agent, no prompts shown or answers left,
    // and none of the data folder's stores (names, profiles, trust, records).
    void startTest();
    void endTest();

    // The line of the key folder's NAME.pub, trimmed; the key as the program reads it.
    QString keyLine(const QString &name) const;
    std::unique_ptr<TSSHKeyInfo> loadKey(const QString &name) const;

    SshdFixture m_sshd;
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
    ScriptedPrompts m_prompts;
    QString m_ssh; // the profile's key folder
};

} // namespace testsupport
