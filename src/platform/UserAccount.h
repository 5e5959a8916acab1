#pragma once

#include <QString>

// The name the user logs in with on this machine, proposed as the remote user
// name: USERNAME on Windows; elsewhere USER, else the account's own name.
// Empty when none is known.
QString LoginUserName();
