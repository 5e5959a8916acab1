#include "Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE may not stand inside a namespace.
static void RegisterResources()
{
    Q_INIT_RESOURCE(resources);
}

void EnsureResources()
{
    static const bool registered = [] {
        RegisterResources();
        return true;
    }();
    (void)registered;
}
