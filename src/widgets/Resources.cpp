#include "Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE may not stand inside a namespace.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

void EnsureResources()
{
    static const bool registered = [] {
        registerResources();
        return true;
    }();
    (void)registered;
}
